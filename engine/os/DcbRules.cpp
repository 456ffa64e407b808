#include "engine/os/DcbRules_p.h"

namespace quillet::os::line {

using namespace dcb;

bool isValid(const Dcb& dcb) {
  if (dcb.BaudRate == 0 || dcb.ByteSize < 5 || dcb.ByteSize > 8 || dcb.Parity > ParitySpace)
    return false;
  switch (dcb.StopBits) {
    case OneStopBit:
      return true;
    case OneAndHalfStopBits:
      return dcb.ByteSize == 5;
    case TwoStopBits:
      return dcb.ByteSize != 5;
    default:
      return false;
  }
}

LineDrive lineDriveFor(const Dcb& dcb) {
  LineDrive drive;
  switch (dcb.Flags & DtrControlMask) {
    case DtrControlDisable:
      drive.dtr = false;
      break;
    // A terminal has no DTR handshake; the line is held on as with Enable.
    case DtrControlEnable:
    case DtrControlHandshake:
      drive.dtr = true;
      break;
    default:
      break;
  }
  switch (dcb.Flags & RtsControlMask) {
    case RtsControlEnable:
      drive.rts = true;
      break;
    // No driver here raises RTS only while sending; the line rests low.
    case RtsControlDisable:
    case RtsControlToggle:
      drive.rts = false;
      break;
    default:
      break;
  }
  return drive;
}

}  // namespace quillet::os::line
