// The modem lines: reading the inputs, driving the outputs and break, the driver's error flags,
// and the test that decides whether a send or receive may go ahead.
#include <algorithm>
#include <array>
#include <utility>

#include "engine/BlockSerial.h"
#include "engine/ScopedFlag_p.h"
#include "engine/os/Comm_p.h"

namespace os = quillet::os;

int TBlockSerial::ModemStatus() {
  std::uint32_t word = 0;
  SetBrindleError(sOK);
  if (!os::getCommModemStatus(FHandle, word))
    SerialCheck(sErr);
  ExceptCheck();
  FModemWord = static_cast<int>(word);
  return FModemWord;
}

quillet::os::LineErrorCounts TBlockSerial::lineErrorCounts() {
  os::LineErrorCounts counts{};
  SetBrindleError(sOK);
  if (!os::getLineErrorCounts(FHandle, counts))
    SerialCheck(sErr);
  ExceptCheck();
  return counts;
}

bool TBlockSerial::GetDSR() {
  ModemStatus();
  return (FModemWord & os::MsDsrOn) != 0;
}

bool TBlockSerial::GetCTS() {
  ModemStatus();
  return (FModemWord & os::MsCtsOn) != 0;
}

bool TBlockSerial::GetRing() {
  ModemStatus();
  return (FModemWord & os::MsRingOn) != 0;
}

bool TBlockSerial::GetCarrier() {
  ModemStatus();
  return (FModemWord & os::MsRlsdOn) != 0;
}

void TBlockSerial::SetDTRF(bool Value) {
  os::escapeCommFunction(FHandle, Value ? os::SetDtr : os::ClrDtr);
}

void TBlockSerial::SetRTSF(bool Value) {
  os::escapeCommFunction(FHandle, Value ? os::SetRts : os::ClrRts);
}

void TBlockSerial::EnableRTSToggle(bool Value) {
  SetBrindleError(sOK);
  if (os::platformId() == os::PlatformNt) {
    GetCommState();
    DCB.Flags &= ~dcb_RtsControlMask;
    if (Value)
      DCB.Flags |= dcb_RtsControlToggle;
    {
      // The one refusal that the engine answers itself throws nothing.
      const quillet::ScopedFlag quiet(FRaiseExcept, false);
      SetCommState();
    }
    // A driver without a toggling mode of its own (most UARTs under Linux) would leave RTS low
    // for good: the engine then toggles it around each send, as on the older family, with RTS
    // under its own control between sends.
    const bool byHand = Value && LastError() == quillet::os::ErrorDriverCannotToggle;
    if (!byHand) {
      FRTSToggle = false;
      ExceptCheck();
      return;
    }
    DCB.Flags &= ~dcb_RtsControlMask;
    SetCommState();
    if (LastError() != sOK)
      return;
  }
  FRTSToggle = Value;
  if (Value)
    SetRTSF(false);
}

void TBlockSerial::SetBreak(int Duration) {
  os::setCommBreak(FHandle);
  // A negative length would reach the sleep as a wait of weeks.
  os::sleep(static_cast<std::uint32_t>(std::max(Duration, 0)));
  SetBrindleError(sOK);
  if (!os::clearCommBreak(FHandle))
    SerialCheck(sErr);
}

void TBlockSerial::DecodeCommError(std::uint32_t Error) {
  // In this order, so that the last flag set wins.
  static constexpr std::array<std::pair<std::uint32_t, int>, 5> codes{{
      {os::CeFrame, ErrFrame},
      {os::CeOverrun, ErrOverrun},
      {os::CeRxOver, ErrRxOver},
      {os::CeRxParity, ErrRxParity},
      {os::CeTxFull, ErrTxFull},
  }};
  for (const auto& [flag, code] : codes) {
    if (Error & flag)
      recordErrorCode(code);
  }
}

bool TBlockSerial::PreTestFailing() {
  if (!FInstanceActive) {
    RaiseBrindleError(ErrPortNotOpen);
    return true;
  }
  bool failing = !TestCtrlLine();
  if (failing)
    RaiseBrindleError(ErrNoDeviceAnswer);
  return failing;
}

bool TBlockSerial::TestCtrlLine() {
  if (FTestDSR && !GetDSR())
    return false;
  return !(FTestCTS && !GetCTS());
}
