#include "engine/os/DcbRules.h"

#include <cstdint>

namespace os::line {

namespace {

// The control fields of the block's Flags word (the engine's dcb_ names).
constexpr std::uint32_t DtrControlMask = 0x30;
constexpr std::uint32_t DtrControlDisable = 0x0;
constexpr std::uint32_t DtrControlEnable = 0x10;
constexpr std::uint32_t DtrControlHandshake = 0x20;
constexpr std::uint32_t RtsControlMask = 0x3000;
constexpr std::uint32_t RtsControlDisable = 0x0;
constexpr std::uint32_t RtsControlEnable = 0x1000;
constexpr std::uint32_t RtsControlToggle = 0x3000;

constexpr std::uint8_t ParitySpace = 4;

constexpr std::uint8_t OneStopBit = 0;
constexpr std::uint8_t OneAndHalfStopBits = 1;
constexpr std::uint8_t TwoStopBits = 2;

}  // namespace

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

}  // namespace os::line
