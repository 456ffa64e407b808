#include "engine/os/linux/LineSettings_p.h"

#include <array>
#include <cstdint>
#include <utility>

namespace quillet::os::line {

namespace {

// The rates that have a speed code of their own. A rate set by its code is what every other
// program reads back with `cfgetospeed` or `stty`; a rate set as BOTHER reads as 0 there.
constexpr std::array<std::pair<std::uint32_t, tcflag_t>, 30> StandardRates{{
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
}};

tcflag_t speedCode(std::uint32_t baud) {
  for (const auto& [rate, code] : StandardRates) {
    if (rate == baud)
      return code;
  }
  return BOTHER;
}

// The rate that `cflag`'s speed code stands for; BOTHER (and B0) leave the rate in `ospeed`.
std::uint32_t rateOf(tcflag_t cflag, std::uint32_t ospeed) {
  for (const auto& [rate, code] : StandardRates) {
    if (code == (cflag & CBAUD))
      return rate;
  }
  return ospeed;
}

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

void applyDcb(const Dcb& dcb, termios2& settings) {
  settings.c_cflag &= ~(CBAUD | CIBAUD | CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS);
  settings.c_cflag |= speedCode(dcb.BaudRate) | sizeBits(dcb.ByteSize) | parityBits(dcb.Parity);
  if (dcb.StopBits != OneStopBit)
    settings.c_cflag |= CSTOPB;
  bool rtsHandshake = (dcb.Flags & RtsControlMask) == RtsControlHandshake;
  if ((dcb.Flags & OutxCtsFlow) || rtsHandshake)
    settings.c_cflag |= CRTSCTS;
  // With CIBAUD clear the input runs at the output rate. The kernel takes the rate from the
  // speed code where there is one and fills in both speed words itself.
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
  dcb.BaudRate = rateOf(settings.c_cflag, settings.c_ospeed);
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
  settings.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC |
                        IMAXBEL | IXON | IXOFF | IXANY);
  settings.c_oflag &= ~OPOST;
  settings.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
  settings.c_cflag |= CLOCAL | CREAD;
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
}

}  // namespace quillet::os::line
