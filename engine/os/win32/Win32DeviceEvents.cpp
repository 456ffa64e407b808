// The event waits of Win32Device. Each thread's wait is the layer's (engine/os/EventWaits_p.h);
// under them runs one wait of the driver's for all their masks at once, or, for a driver that
// cannot wait (Wine on a pty), a byte read ahead and a look at the queues.
#include "engine/os/Comm_p.h"
#include "engine/os/win32/Win32Device_p.h"

namespace quillet::os::win32 {

bool Win32Device::setCommMask(std::uint32_t mask) {
  std::lock_guard lock(mutex_);
  if (!open_.check())
    return false;
  eventWaits_.setCallerMask(mask);
  serveEventWaits();
  return true;
}

bool Win32Device::waitCommEvent(std::uint32_t& mask, Overlapped& overlapped,
                                const std::shared_ptr<Event>& event) {
  std::lock_guard lock(mutex_);
  if (!open_.check())
    return false;
  forgetCompleted(&overlapped);
  // A port that has gone has no events but the input read ahead before: a wait for anything
  // else is refused at once, as the driver of a device that went refuses it.
  if (gone() && !((eventWaits_.callerMask() & EvRxChar) && ahead_.held() > 0))
    return failWith(goneError_);
  EventWaits::Wait* added = eventWaits_.begin(overlapped, mask, event);
  if (!added)
    return false;
  // A read ahead that failed is tried again once for each new wait, never in a loop.
  ahead_.rearm();
  serveEventWaits();
  if (!added->pending)
    return true;
  setLastError(ErrorIoPending);
  return false;
}

std::uint32_t Win32Device::awaitCommEvent(std::uint32_t timeoutMs) {
  std::unique_lock lock(mutex_);
  if (!open_.check())
    return WaitFailed;
  return awaitEventWait(lock, timeoutMs, [this] { return eventWaits_.pendingOfCaller(); });
}

std::uint32_t Win32Device::awaitCommEventOf(const Event& event, std::uint32_t timeoutMs) {
  std::unique_lock lock(mutex_);
  if (!open_.check())
    return WaitFailed;
  return awaitEventWait(lock, timeoutMs, [&] { return eventWaits_.pendingWith(event); });
}

std::uint32_t Win32Device::awaitEventWait(std::unique_lock<std::mutex>& lock,
                                          std::uint32_t timeoutMs,
                                          const std::function<EventWaits::Wait*()>& find) {
  return waitUntil(lock, timeoutMs, [&](WaitWish& wish) {
    serveEventWaits();
    if (!find())
      return true;
    wishForEventWaits(wish);
    return false;
  });
}

bool Win32Device::collectEventWait(std::unique_lock<std::mutex>& lock, EventWaits::Wait& eventWait,
                                   bool wait) {
  serveEventWaits();
  if (eventWait.pending && !wait) {
    setLastError(ErrorIoPending);
    return false;
  }
  // The wait stays in place until it is collected, and only this collection erases it.
  std::uint32_t result = waitUntil(lock, Infinite, [&](WaitWish& wish) {
    serveEventWaits();
    wishForEventWaits(wish);
    return !eventWait.pending;
  });
  if (result == WaitFailed)
    return false;
  const bool occurred = eventWait.occurred != 0;
  eventWaits_.erase(&eventWait);
  // A wait that the loss of the device ended without events failed.
  if (gone())
    return occurred || failWith(goneError_);
  // A port whose queues cannot be read slept the wait out: the wait failed.
  COMSTAT status{};
  return queues(status);
}

void Win32Device::wishForEventWaits(WaitWish& wish) {
  if (driverWaits_) {
    // The driver's wait ends on every event any waiter asked for, and a close sets its event;
    // a thread that ended this thread's wait sets its wake-up. A driver's wait that completed
    // at once is collected at once.
    wish.event = driverWait_.inFlight() ? driverWait_.done : nullptr;
    wish.wake = true;
    if (driverWait_.record && !driverWait_.inFlight())
      wish.stepMs = 0;
    return;
  }
  if (ahead_.running())
    wish.event = ahead_.completion();
  bool draining = false;
  eventWaits_.forEachPending([&](const EventWaits::Wait& eventWait) {
    draining = draining || (eventWait.wanted & EvTxEmpty);
  });
  wish.stepMs = draining ? QueueStepMs : IdleStepMs;
}

void Win32Device::serveEventWaits() {
  collectDriverWait();
  if (!driverWaits_) {
    ahead_.settle(port_);
    noteGone(ahead_.failedWith());
  }
  if (gone()) {
    endWaitsOfGonePort();
    return;
  }
  eventWaits_.completeHeld([this](std::uint32_t wanted) { return heldEvents(wanted); });
  std::uint32_t wanted = 0;
  eventWaits_.forEachPending(
      [&wanted](const EventWaits::Wait& eventWait) { wanted |= eventWait.wanted; });
  if (!driverWaits_) {
    if (wanted & EvRxChar) {
      startReadAhead();
      eventWaits_.completeHeld([this](std::uint32_t asked) { return heldEvents(asked); });
    }
  } else {
    setDriverWait(wanted);
  }
  // The looks above may have found the device gone.
  if (gone())
    endWaitsOfGonePort();
}

void Win32Device::endWaitsOfGonePort() {
  eventWaits_.completeHeld([this](std::uint32_t wanted) {
    return (wanted & EvRxChar) && ahead_.held() > 0 ? EvRxChar : 0;
  });
  eventWaits_.completeAll(0);
  // Whatever the driver's own wait still does, no wait of the layer's waits for it.
  setDriverWait(0);
}

// Takes in a driver's wait that has completed.
void Win32Device::collectDriverWait() {
  if (!driverWait_.record || driverWait_.inFlight())
    return;
  DWORD ignored = 0;
  BOOL done = comm().GetOverlappedResult(port_, &driverWait_.system, &ignored, FALSE);
  DWORD error = ::GetLastError();
  driverWait_.record = nullptr;
  driverMask_ = 0;
  // The other waiting threads look again too: their waits may have ended with this one.
  wakeSleepers();
  // The driver's events are not handed on as they stand: it also keeps those that happened
  // while no wait was pending, whose bytes may have been read since. The waits end on what
  // holds now, which serveEventWaits looks at next.
  if (done)
    return;
  noteGone(error);
  // The layer ends the driver's wait only while `endingDriverWait_` is set, and the system
  // cancels it when the thread that started it ends: a wait cancelled otherwise was cancelled
  // by the driver itself, which cannot wait for events.
  if (error == ERROR_OPERATION_ABORTED && !endingDriverWait_ && !driverWaiterEnded()) {
    driverWaits_ = false;
    ahead_.rearm();
  }
}

void Win32Device::noteDriverWaiter() {
  const DWORD self = ::GetCurrentThreadId();
  if (driverWaiter_ && driverWaiterId_ == self)
    return;
  if (driverWaiter_)
    ::CloseHandle(driverWaiter_);
  driverWaiter_ = ::OpenThread(SYNCHRONIZE, FALSE, self);
  driverWaiterId_ = self;
}

bool Win32Device::driverWaiterEnded() {
  // The system cancels a thread's I/O as the thread ends, a moment before its handle is
  // signalled; the thread that looks is not ending.
  if (!driverWaiter_ || driverWaiterId_ == ::GetCurrentThreadId() ||
      ::WaitForSingleObject(driverWaiter_, EndingThreadMs) != WAIT_OBJECT_0)
    return false;
  // Forgotten, so that the next wait's thread is noted anew even if it has the same id.
  ::CloseHandle(driverWaiter_);
  driverWaiter_ = nullptr;
  return true;
}

// Lets the driver wait for `wanted`, ending a wait of its for another mask first.
void Win32Device::setDriverWait(std::uint32_t wanted) {
  if (driverWait_.inFlight() && driverMask_ == wanted)
    return;
  if (driverWait_.inFlight()) {
    // A new mask ends the driver's pending wait with no events.
    endingDriverWait_ = true;
    giveDriverMask(wanted);
    end(driverWait_);
    collectDriverWait();
    endingDriverWait_ = false;
  }
  if (wanted == 0 || !driverWaits_)
    return;
  giveDriverMask(wanted);
  driverWait_.restart();
  driverEvents_ = 0;
  driverWait_.record = &driverRecord_;
  driverMask_ = wanted;
  noteDriverWaiter();
  if (comm().WaitCommEvent(port_, &driverEvents_, &driverWait_.system))
    return;
  const DWORD error = ::GetLastError();
  if (error == ERROR_IO_PENDING)
    return;
  driverWait_.record = nullptr;
  driverMask_ = 0;
  noteGone(error);
  // A driver that refuses to wait at all, while its device is there, is one that cannot wait.
  if (!gone())
    driverWaits_ = false;
}

void Win32Device::giveDriverMask(std::uint32_t mask) {
  if (driverGivenMask_ == mask)
    return;
  // A mask the driver refused is not the driver's: the next wait gives it again.
  driverGivenMask_.reset();
  if (comm().SetCommMask(port_, mask))
    driverGivenMask_ = mask;
}

void Win32Device::startReadAhead() {
  ahead_.settle(port_);
  // Twice at most: a read that returned at once under the first time-outs is made again under
  // the documented ones.
  for (int attempt = 0; attempt < 2 && ahead_.idle(); ++attempt) {
    if (!useTimeouts(true))
      return;
    ahead_.start(port_);
  }
}

std::uint32_t Win32Device::heldEvents(std::uint32_t wanted) {
  COMSTAT status{};
  // A port whose queues cannot be read has no events; one that has gone ends its waits.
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
