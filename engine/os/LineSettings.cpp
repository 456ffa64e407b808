#include "engine/os/LineSettings_p.h"

#include <cstdint>

namespace quillet::os::line {

namespace {

using namespace dcb;

tcflag_t sizeBits(std::uint8_t byteSize) {
  switch (byteSize) {
    case 5:
      return CS5;
    case 6:
      return CS6;
    case 7:
      return CS7;
    default:
      return CS8;
  }
}

std::uint8_t byteSizeOf(tcflag_t cflag) {
  switch (cflag & CSIZE) {
    case CS5:
      return 5;
    case CS6:
      return 6;
    case CS7:
      return 7;
    default:
      return 8;
  }
}

tcflag_t parityBits(std::uint8_t parity) {
  switch (parity) {
    case ParityOdd:
      return PARENB | PARODD;
    case ParityEven:
      return PARENB;
    case ParityMark:
      return PARENB | CMSPAR | PARODD;
    case ParitySpace:
      return PARENB | CMSPAR;
    default:
      return 0;
  }
}

std::uint8_t parityOf(tcflag_t cflag) {
  if (!(cflag & PARENB))
    return ParityNone;
  bool odd = cflag & PARODD;
  if (cflag & CMSPAR)
    return odd ? ParityMark : ParitySpace;
  return odd ? ParityOdd : ParityEven;
}

// The frame decides between one and a half and two stop bits: CSTOPB means one and a half
// with 5 data bits and two otherwise, as on a UART.
std::uint8_t stopBitsOf(tcflag_t cflag) {
  if (!(cflag & CSTOPB))
    return OneStopBit;
  return (cflag & CSIZE) == CS5 ? OneAndHalfStopBits : TwoStopBits;
}

// CRTSCTS stands for both CTS output flow and RTS handshake, which the block keeps apart. When
// the kernel has it on, the remembered choice between the two stands; when the block has
// neither (settings made outside this layer), both are reported.
std::uint32_t hardwareFlowFlags(bool crtscts, std::uint32_t remembered) {
  bool rtsHandshake = (remembered & RtsControlMask) == RtsControlHandshake;
  std::uint32_t flags = remembered & ~OutxCtsFlow;
  if (crtscts) {
    if (!rtsHandshake && !(remembered & OutxCtsFlow))
      return (flags & ~RtsControlMask) | OutxCtsFlow | RtsControlHandshake;
    return flags | (remembered & OutxCtsFlow);
  }
  return rtsHandshake ? flags & ~RtsControlMask : flags;
}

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

void applyDcb(const Dcb& dcb, termios2& settings) {
  settings.c_cflag &= ~(CBAUD | CIBAUD | CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS);
  settings.c_cflag |= BOTHER | sizeBits(dcb.ByteSize) | parityBits(dcb.Parity);
  if (dcb.StopBits != OneStopBit)
    settings.c_cflag |= CSTOPB;
  bool rtsHandshake = (dcb.Flags & RtsControlMask) == RtsControlHandshake;
  if ((dcb.Flags & OutxCtsFlow) || rtsHandshake)
    settings.c_cflag |= CRTSCTS;
  // With CIBAUD clear the input runs at the output rate.
  settings.c_ospeed = dcb.BaudRate;
  settings.c_ispeed = dcb.BaudRate;

  settings.c_iflag &= ~(IXON | IXOFF | INPCK);
  if (dcb.Flags & OutX)
    settings.c_iflag |= IXON;
  if (dcb.Flags & InX)
    settings.c_iflag |= IXOFF;
  if (dcb.Flags & ParityCheck)
    settings.c_iflag |= INPCK;
  settings.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
  settings.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
}

Dcb dcbFrom(const termios2& settings, const Dcb& remembered) {
  Dcb dcb = remembered;
  dcb.BaudRate = settings.c_ospeed;
  dcb.ByteSize = byteSizeOf(settings.c_cflag);
  dcb.Parity = parityOf(settings.c_cflag);
  dcb.StopBits = stopBitsOf(settings.c_cflag);
  dcb.XonChar = static_cast<char>(settings.c_cc[VSTART]);
  dcb.XoffChar = static_cast<char>(settings.c_cc[VSTOP]);

  std::uint32_t flags = remembered.Flags & ~(ParityCheck | OutX | InX);
  if (settings.c_iflag & INPCK)
    flags |= ParityCheck;
  if (settings.c_iflag & IXON)
    flags |= OutX;
  if (settings.c_iflag & IXOFF)
    flags |= InX;
  dcb.Flags = hardwareFlowFlags(settings.c_cflag & CRTSCTS, flags);
  return dcb;
}

void makeRaw(termios2& settings) {
  settings.c_iflag &=
      ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IMAXBEL);
  settings.c_oflag &= ~OPOST;
  settings.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
  settings.c_cflag |= CLOCAL | CREAD;
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
}

LineDrive lineDriveFor(const Dcb& dcb) {
  LineDrive drive;
  switch (dcb.Flags & DtrControlMask) {
    case DtrControlDisable:
      drive.dtr = false;
      break;
    // Linux has no DTR handshake; the line is held on as with Enable.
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
    // The kernel cannot raise RTS only while sending; the line rests low.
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
