// Opening, configuring and closing a port, and the small queue and state operations beside them.
#include <algorithm>
#include <charconv>
#include <exception>
#include <limits>

#include "engine/AsciiCase.h"
#include "engine/BlockSerial.h"
#include "engine/BlockSerial_p.h"
#include "engine/SettingsKept_p.h"
#include "engine/os/Comm_p.h"

namespace os = quillet::os;

namespace {

using quillet::asciiUpper;

std::string upperCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), asciiUpper);
  return text;
}

bool allDigits(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The whole of `text` as a decimal integer with an optional sign, or `fallback` when it is not
// one or does not fit.
int toIntDefault(const std::string& text, int fallback) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (begin != end && *begin == '+')
    ++begin;
  int value = 0;
  auto [stop, error] = std::from_chars(begin, end, value);
  if (error != std::errc{} || stop != end)
    return fallback;
  return value;
}

std::uint8_t parityCode(char letter, std::uint8_t driverValue) {
  switch (asciiUpper(letter)) {
    case 'N':
      return 0;
    case 'O':
      return 1;
    case 'E':
      return 2;
    case 'M':
      return 3;
    case 'S':
      return 4;
    default:
      return driverValue;
  }
}

}  // namespace

void TBlockSerial::GetComNr(const std::string& Value) {
  FComNr = PortIsClosed;
  std::string name = upperCase(Value);
  if (name.starts_with("COM")) {
    // A number at the very bottom of the range has no predecessor: it names no port.
    int number = toIntDefault(name.substr(3), 0);
    FComNr = number == std::numeric_limits<int>::min() ? PortIsClosed : number - 1;
  }
  // Only a number after /dev/ttyS makes the name a COM port: /dev/ttySTM0, /dev/ttySAC1 and
  // the like are UARTs of other drivers, and open as the paths they are.
  if (name.starts_with("/DEV/TTYS") && allDigits(name.substr(9)))
    FComNr = toIntDefault(name.substr(9), -2);
}

void TBlockSerial::Connect(const std::string& comport) {
  if (FInstanceActive) {
    RaiseBrindleError(ErrAlreadyInUse);
    return;
  }
  SetLineBuffer({});
  FDevice = comport;
  GetComNr(comport);
  os::setLastError(0);
  if (FComNr != PortIsClosed)
    FDevice = "\\\\.\\COM" + std::to_string(std::int64_t{FComNr} + 1);
  FHandle = os::createFile(FDevice);
  SerialCheck(FHandle == os::InvalidHandle ? sErr : sOK);
  ExceptCheck();
  if (LastError() != sOK || FHandle == os::InvalidHandle)
    return;
  // Whatever throws from here on (a line read, the purge, the status hook) means the open did
  // not go through, and the caller gets no handle to close: it must not stay open and locked.
  try {
    os::setCommMask(FHandle, 0);
    os::setupComm(FHandle, static_cast<std::uint32_t>(FRecvBuffer), 0);
    os::setCommTimeouts(FHandle, os::CommTimeouts{0xFFFF, 0, 0, 0, 0});
    FPortAddr = GetPortAddr();
    SetBrindleError(sOK);
    if (!TestCtrlLine()) {
      SetBrindleError(ErrNoDeviceAnswer);
      d_->abandonOpen();
    } else {
      FInstanceActive = true;
      SetRTSF(true);
      SetDTRF(true);
      Purge();
    }
    ExceptCheck();
    DoStatus(HR_Connect, FDevice);
  } catch (...) {
    d_->abandonOpen();
    throw;
  }
}

void TBlockSerial::Private::abandonOpen() {
  if (engine.FHandle != os::InvalidHandle)
    os::closeHandle(engine.FHandle);
  engine.FHandle = os::InvalidHandle;
  engine.FComNr = PortIsClosed;
  engine.FInstanceActive = false;
}

void TBlockSerial::Config(int baud, int bits, char parity, int stop, bool softflow, bool hardflow) {
  DCB = os::Dcb{};
  GetCommState();
  DCB.DCBlength = sizeof(os::Dcb);
  DCB.BaudRate = static_cast<std::uint32_t>(baud);
  DCB.ByteSize = static_cast<std::uint8_t>(bits);
  DCB.Parity = parityCode(parity, DCB.Parity);
  DCB.StopBits = static_cast<std::uint8_t>(stop);
  DCB.XonChar = 17;
  DCB.XoffChar = 19;
  DCB.XonLim = static_cast<std::uint16_t>(FRecvBuffer / 4);
  DCB.XoffLim = DCB.XonLim;
  std::uint32_t flags = dcb_Binary;
  if (softflow)
    flags |= dcb_OutX | dcb_InX;
  if (hardflow)
    flags |= dcb_OutxCtsFlow | dcb_RtsControlHandshake;
  else
    flags |= dcb_RtsControlEnable;
  flags |= dcb_DtrControlEnable;
  if (DCB.Parity != 0)
    flags |= dcb_ParityCheck;
  DCB.Flags = flags;
  // New RTS control ends a driver's toggling, and so the engine's own that stands in for it.
  if (os::platformId() == os::PlatformNt)
    FRTSToggle = false;
  SetCommState();
}

void TBlockSerial::GetCommState() {
  SetBrindleError(sOK);
  if (!os::getCommState(FHandle, DCB))
    SerialCheck(sErr);
  ExceptCheck();
}

void TBlockSerial::SetCommState() {
  SetBrindleError(sOK);
  if (!os::setCommState(FHandle, DCB))
    SerialCheck(sErr);
  else
    d_->checkSettingsKept();
  ExceptCheck();
}

void TBlockSerial::Private::checkSettingsKept() {
  // A driver may accept a block and keep other settings (a pseudo-terminal keeps eight bits
  // without parity, a UART its old rate): only what it holds afterwards tells. `DCB` stays the
  // block that was written.
  os::Dcb kept{};
  if (!os::getCommState(engine.FHandle, kept)) {
    engine.SerialCheck(sErr);
    return;
  }
  if (const std::string differences = quillet::settingsNotKept(engine.DCB, kept);
      !differences.empty())
    recordDetailedOutcome(ErrSettingNotTaken,
                          GetErrorDesc(ErrSettingNotTaken) + ": " + differences);
}

void TBlockSerial::SetSizeRecvBuffer(int size) {
  os::setupComm(FHandle, static_cast<std::uint32_t>(size), 0);
  GetCommState();
  DCB.XonLim = static_cast<std::uint16_t>(size / 4);
  DCB.XoffLim = DCB.XonLim;
  SetCommState();
  FRecvBuffer = size;
}

void TBlockSerial::CloseSocket() {
  // A purge that throws must not leave the port open and its lines up: the close completes,
  // and the exception goes on to the caller afterwards.
  std::exception_ptr failure;
  if (FHandle != os::InvalidHandle) {
    try {
      Purge();
    } catch (...) {
      failure = std::current_exception();
    }
    SetRTSF(false);
    SetDTRF(false);
    os::closeHandle(FHandle);
  }
  FInstanceActive = false;
  FHandle = os::InvalidHandle;
  FComNr = PortIsClosed;
  if (!failure)
    SetBrindleError(sOK);
  DoStatus(HR_SerialClose, FDevice);
  if (failure)
    std::rethrow_exception(failure);
}

void TBlockSerial::Purge() {
  SetBrindleError(sOK);
  if (!os::purgeComm(FHandle,
                     os::PurgeTxAbort | os::PurgeRxAbort | os::PurgeTxClear | os::PurgeRxClear))
    SerialCheck(sErr);
  SetLineBuffer({});
  ExceptCheck();
}

void TBlockSerial::Flush() {
  SetBrindleError(sOK);
  // Bounded, so that a peer holding the output off cannot hang the caller.
  if (!os::flushFileBuffers(FHandle, static_cast<std::uint32_t>(FDeadlockTimeout))) {
    if (os::getLastError() == static_cast<int>(os::WaitTimeout))
      SetBrindleError(ErrTimeout);
    else
      SerialCheck(sErr);
  }
  ExceptCheck();
}

std::uint16_t TBlockSerial::GetPortAddr() {
  // Only the older platform family lets a program reach the UART's registers; there the driver
  // would name the base address. Every platform this layer runs on is of the NT family.
  return 0;
}

bool TBlockSerial::ReadTxEmpty(std::uint16_t) {
  return true;
}
