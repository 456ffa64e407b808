// The event waits of Win32Device: the driver's own WaitCommEvent, and for a driver that cannot
// wait (Wine on a pty) waits of the layer's own, on the queues and a byte read ahead.
#include "engine/os/Comm_p.h"
#include "engine/os/Host_p.h"
#include "engine/os/win32/Win32Device_p.h"

namespace quillet::os::win32 {

bool Win32Device::setCommMask(std::uint32_t mask) {
  std::lock_guard lock(mutex_);
  if (!checkOpen())
    return false;
  // A driver that cannot wait has no use for the mask; the layer's own waits keep it.
  bool done = !driverWaits_ || ::SetCommMask(port_, mask) || failWithSystemError();
  commMask_ = mask;
  // A new mask ends the pending wait with no events.
  if (eventWaitPending()) {
    if (!polledWait_)
      end(eventWait_);
    finishEventWait();
  }
  return done;
}

bool Win32Device::waitCommEvent(std::uint32_t& mask, Overlapped& overlapped,
                                const std::shared_ptr<Event>& event) {
  std::lock_guard lock(mutex_);
  if (!checkOpen())
    return false;
  if (eventWaitPending() || eventWait_.inFlight()) {
    setLastError(host::ErrorInvalidArgument);
    return false;
  }
  forgetCompleted(&overlapped);
  eventWait_.restart();
  eventBits_ = 0;
  waitedMask_ = commMask_;
  polledWait_ = !driverWaits_;
  BOOL done = polledWait_ || ::WaitCommEvent(port_, &eventBits_, &eventWait_.system);
  DWORD error = done ? ERROR_SUCCESS : ::GetLastError();
  if (done || error == ERROR_IO_PENDING) {
    eventWait_.record = &overlapped;
    callerMask_ = &mask;
    eventObject_ = event;
  }
  if (polledWait_) {
    ahead_.rearm();
    WaitWish ignored;
    if (polledWaitOver(ignored))
      return true;
    error = ERROR_IO_PENDING;
  } else if (done) {
    finishEventWait();
    return true;
  }
  if (error != ERROR_IO_PENDING)
    event->unbind();
  setLastError(error == ERROR_IO_PENDING ? ErrorIoPending : static_cast<int>(error));
  return false;
}

void Win32Device::finishEventWait(std::uint32_t polled) {
  DWORD ignored = 0;
  if (!polledWait_ && ::GetOverlappedResult(port_, &eventWait_.system, &ignored, FALSE))
    polled = eventBits_;
  *callerMask_ = polled;
  callerMask_ = nullptr;
  polledWait_ = false;
  std::shared_ptr<Event> event = std::move(eventObject_);
  event->unbind();
  event->set();
}

std::uint32_t Win32Device::awaitCommEventOf(const Event* event, std::uint32_t timeoutMs) {
  std::unique_lock lock(mutex_);
  if (!checkOpen())
    return WaitFailed;
  return waitUntil(lock, timeoutMs, [&](WaitWish& wish) {
    // Once the caller's own wait has ended, the next wait is another caller's business.
    if (event && (event->isSet() || eventObject_.get() != event))
      return true;
    return eventWaitOver(wish);
  });
}

bool Win32Device::eventWaitOver(WaitWish& wish) {
  if (!eventWaitPending())
    return true;
  if (polledWait_)
    return polledWaitOver(wish);
  if (eventWait_.inFlight()) {
    wish.event = eventWait_.done;
    return false;
  }
  if (cancelledByDriver()) {
    driverWaits_ = false;
    polledWait_ = true;
    ahead_.rearm();
    return polledWaitOver(wish);
  }
  finishEventWait();
  return true;
}

// The layer ends a system wait only under the lock, and hands its outcome over at once; a
// cancelled wait found here was ended by the driver, which cannot wait for events.
bool Win32Device::cancelledByDriver() {
  DWORD ignored = 0;
  return !::GetOverlappedResult(port_, &eventWait_.system, &ignored, FALSE) &&
         ::GetLastError() == ERROR_OPERATION_ABORTED;
}

bool Win32Device::polledWaitOver(WaitWish& wish) {
  // Bytes already queued end the wait without a read ahead; only an empty queue needs one.
  std::uint32_t held = polledEvents(waitedMask_);
  if (!held && (waitedMask_ & EvRxChar)) {
    ahead_.start(port_);
    held = polledEvents(waitedMask_);
  }
  if (held) {
    finishEventWait(held);
    return true;
  }
  wish.stepMs = (waitedMask_ & EvTxEmpty) ? QueueStepMs : IdleStepMs;
  if (ahead_.running())
    wish.event = ahead_.completion();
  return false;
}

std::uint32_t Win32Device::polledEvents(std::uint32_t wanted) {
  COMSTAT status{};
  // A port whose queues cannot be read (it hung up) has no events: the wait sleeps out.
  if (!queues(status))
    return 0;
  std::uint32_t held = 0;
  // While a read ahead runs, the bytes coming in are its own: the wait ends when it completes,
  // and no later read has to cancel it.
  if ((wanted & EvRxChar) && status.cbInQue > 0 && !ahead_.running())
    held |= EvRxChar;
  if ((wanted & EvTxEmpty) && !write_.inFlight() && status.cbOutQue == 0)
    held |= EvTxEmpty;
  return held;
}

}  // namespace quillet::os::win32
