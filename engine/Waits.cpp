// Readiness waits and queue counts, and the completion wait that every transfer shares.
#include "engine/BlockSerial.h"
#include "engine/Helpers.h"
#include "engine/os/Comm_p.h"

namespace os = quillet::os;

namespace {

// Longest time the older platform family's transmitter may take to drain after the queue
// emptied; the byte in the shift register needs far less at any usable rate.
constexpr std::uint32_t TxDrainLimitMs = 255;

// Leaves the port without an event mask and frees the wait's event on every way out, an
// exception from a queue count included.
class EventWaitScope {
 public:
  EventWaitScope(os::Handle port, os::Handle event) : port_(port), event_(event) {}
  ~EventWaitScope() {
    os::setCommMask(port_, 0);
    os::closeHandle(event_);
  }
  EventWaitScope(const EventWaitScope&) = delete;
  EventWaitScope& operator=(const EventWaitScope&) = delete;

 private:
  os::Handle port_;
  os::Handle event_;
};

// The body of CanEvent. `countFirst` false skips its count of the input queue, for a caller that
// has just made that count itself: a byte that came in since is seen at once by the wait's own
// look at the port, so the outcome is the same and the port is asked once less.
bool awaitEvents(TBlockSerial& serial, std::uint32_t Event, int Timeout, bool countFirst) {
  const os::Handle port = serial.Handle();
  os::Overlapped overlapped{};
  overlapped.hEvent = os::createEvent();
  EventWaitScope scope(port, overlapped.hEvent);
  os::setCommMask(port, Event);
  serial.SetBrindleError(sOK);
  if (countFirst && Event == os::EvRxChar && serial.WaitingData() > 0)
    return true;
  std::uint32_t occurred = 0;
  if (!os::waitCommEvent(port, occurred, overlapped)) {
    if (os::getLastError() == os::ErrorIoPending) {
      // -1 reaches the OS as "no limit", as the caller means it.
      os::waitForSingleObject(overlapped.hEvent, static_cast<std::uint32_t>(Timeout));
      // A new mask completes a wait that is still pending, so the collection cannot block.
      os::setCommMask(port, 0);
      std::uint32_t ignored = 0;
      os::getOverlappedResult(port, overlapped, ignored, true);
    } else {
      occurred = 0;
    }
  }
  return (occurred & Event) == Event;
}

}  // namespace

bool TBlockSerial::CanEvent(std::uint32_t Event, int Timeout) {
  return awaitEvents(*this, Event, Timeout, true);
}

bool TBlockSerial::CanRead(int Timeout) {
  bool result = WaitingData() > 0;
  if (!result) {
    // Bytes that came in while an unsuccessful wait was ending still count.
    result = awaitEvents(*this, os::EvRxChar, Timeout, false) || WaitingData() > 0;
  }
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

bool TBlockSerial::CanReadEx(int Timeout) {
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
