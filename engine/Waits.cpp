// Readiness waits and queue counts, and the completion wait that every transfer shares.
// The calls of an idle wait are marked hot: the linker keeps hot code together, and the first
// wait after a sleep, when nothing is cached, then finds it in a few pages.
#include "engine/BlockSerial.h"
#include "engine/Helpers.h"
#include "engine/os/Comm_p.h"

namespace os = quillet::os;

namespace {

// Longest time the older platform family's transmitter may take to drain after the queue
// emptied; the byte in the shift register needs far less at any usable rate.
constexpr std::uint32_t TxDrainLimitMs = 255;

}  // namespace

// Bytes already queued answer a wait for input at once; bytes that come after the count are
// seen by the wait's own first look.
bool TBlockSerial::CanEvent(std::uint32_t Event, int Timeout) {
  SetBrindleError(sOK);
  if (Event == os::EvRxChar && WaitingData() > 0)
    return true;
  // -1 reaches the OS as "no limit", as the caller means it.
  return os::waitCommEvents(FHandle, Event, static_cast<std::uint32_t>(Timeout)) == os::WaitObject0;
}

// The wait's first look at the port stands in for the count of the input queue before it: bytes
// already queued end it at once, so an idle wait costs the port one look. The count after it is
// made only when the wait ended otherwise than by its time: bytes that came in while such a wait
// was ending still count, and a failed count records why the port no longer answers.
[[gnu::hot]] bool TBlockSerial::CanRead(int Timeout) {
  SetBrindleError(sOK);
  // -1 reaches the OS as "no limit", as the caller means it.
  const std::uint32_t end = os::waitCommInput(FHandle, static_cast<std::uint32_t>(Timeout));
  const bool result = end == os::WaitObject0 || (end != os::WaitTimeout && WaitingData() > 0);
  if (result)
    DoStatus(HR_CanRead, "");
  return result;
}

bool TBlockSerial::CanWrite(int Timeout) {
  int sending = SendingData();
  // A failed query tells nothing about the queue (the port may be gone); it is no empty queue.
  if (sending == 0 && LastError() != sOK)
    return false;
  bool result = sending == 0 || CanEvent(os::EvTxEmpty, Timeout);
  if (result && os::platformId() != os::PlatformNt) {
    // The older family reports an empty queue while the last byte is still being shifted out.
    std::uint32_t start = GetTick();
    while (!ReadTxEmpty(FPortAddr) && TickDelta(start, GetTick()) <= TxDrainLimitMs)
      os::sleep(0);
  }
  if (result)
    DoStatus(HR_CanWrite, "");
  return result;
}

[[gnu::hot]] bool TBlockSerial::CanReadEx(int Timeout) {
  if (!BufferEmpty())
    return true;
  return CanRead(Timeout);
}

int TBlockSerial::WaitingData() {
  std::uint32_t errors = 0;
  os::ComStat status{};
  int result = 0;
  if (os::clearCommError(FHandle, errors, &status)) {
    SetBrindleError(sOK);
    result = static_cast<int>(status.cbInQue);
  } else {
    SerialCheck(sErr);
  }
  ExceptCheck();
  return result;
}

int TBlockSerial::WaitingDataEx() {
  if (std::size_t buffered = BufferLength(); buffered > 0)
    return static_cast<int>(buffered);
  return WaitingData();
}

int TBlockSerial::SendingData() {
  SetBrindleError(sOK);
  std::uint32_t errors = 0;
  os::ComStat status{};
  int result = 0;
  if (os::clearCommError(FHandle, errors, &status))
    result = static_cast<int>(status.cbOutQue);
  else
    SerialCheck(sErr);
  ExceptCheck();
  return result;
}

std::uint32_t TBlockSerial::finishTransfer(int Start, std::uint32_t Count,
                                           os::Overlapped& Overlapped, std::uint32_t AbortFlag) {
  if (Start == os::ErrorIoPending) {
    bool late = os::waitForSingleObject(FHandle, static_cast<std::uint32_t>(FDeadlockTimeout)) ==
                os::WaitTimeout;
    if (late) {
      os::purgeComm(FHandle, AbortFlag);
      SetBrindleError(ErrTimeout);
    }
    if (!os::getOverlappedResult(FHandle, Overlapped, Count, false)) {
      // A transfer that failed on its own (the device vanished, say) must not pass for a
      // success; the cancellation that follows a time-out is already told by ErrTimeout.
      int reason = os::getLastError();
      if (!late || (reason != os::ErrorOperationAborted && reason != os::ErrorIoPending))
        SerialCheck(sErr);
    }
  } else {
    SetBrindleError(Start);
  }
  std::uint32_t lineErrors = 0;
  os::clearCommError(FHandle, lineErrors, nullptr);
  if (lineErrors != 0)
    DecodeCommError(lineErrors);
  return Count;
}
