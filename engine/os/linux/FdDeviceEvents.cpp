// The event waits of FdDevice: what ends each thread's wait (the bookkeeping of masks and waits is
// the layer's, engine/os/EventWaits_p.h).
// The calls of an idle wait are marked hot: the linker keeps hot code together, and the first
// wait after a sleep, when nothing is cached, then finds it in a few pages.
#include <poll.h>

#include <cerrno>
#include "engine/os/Comm_p.h"
#include "engine/os/linux/FdDevice_p.h"

namespace quillet::os {

bool FdDevice::setCommMask(std::uint32_t mask) {
  std::lock_guard lock(mutex_);
  if (!checkOpen())
    return false;
  setCallerMask(mask);
  return true;
}

[[gnu::hot]] void FdDevice::setCallerMask(std::uint32_t mask) {
  if (eventWaits_.setCallerMask(mask))
    waits_.wakeAll();
}

// The waiting thread's mask is only ever its own, so the wait needs no entry among the event
// waits: it polls for input directly, under one lock before the poll and one after.
[[gnu::hot]] std::uint32_t FdDevice::waitInput(Handle self, std::uint32_t timeoutMs) {
  static_cast<void>(self);
  std::unique_lock lock(mutex_);
  if (!checkOpen())
    return WaitFailed;
  setCallerMask(0);
  bool held = false;
  const std::uint32_t result = waits_.until(lock, timeoutMs, [&](PollWish& wish) {
    held = inputHeld(wish);
    // A device that is gone brings no more input: once what it sent is handed out, the wait
    // ends at once with the port's error, whatever its time-out.
    if (held || hungUp_)
      return true;
    wish.readEvents = POLLIN;
    return false;
  });
  if (held)
    return WaitObject0;
  if (hungUp_) {
    setLastError(EIO);
    return WaitFailed;
  }
  return result;
}

bool FdDevice::waitCommEvent(std::uint32_t& mask, Overlapped& overlapped,
                             const std::shared_ptr<Event>& event) {
  std::lock_guard lock(mutex_);
  if (!checkOpen())
    return false;
  EventWaits::Wait* added = eventWaits_.begin(overlapped, mask, event);
  if (!added)
    return false;
  if (std::uint32_t held = currentEvents(added->wanted)) {
    completeEventWait(*added, held);
    return true;
  }
  setLastError(ErrorIoPending);
  return false;
}

std::uint32_t FdDevice::awaitCommEvent(std::uint32_t timeoutMs) {
  std::unique_lock lock(mutex_);
  if (!checkOpen())
    return WaitFailed;
  return awaitEventWait(lock, timeoutMs, [this] { return eventWaits_.pendingOfCaller(); });
}

std::uint32_t FdDevice::awaitCommEventOf(const Event& event, std::uint32_t timeoutMs) {
  std::unique_lock lock(mutex_);
  if (!checkOpen())
    return WaitFailed;
  return awaitEventWait(lock, timeoutMs, [&] { return eventWaits_.pendingWith(event); });
}

std::uint32_t FdDevice::awaitEventWait(std::unique_lock<std::mutex>& lock, std::uint32_t timeoutMs,
                                       const std::function<EventWaits::Wait*()>& find) {
  return waits_.until(lock, timeoutMs, [&](PollWish& wish) {
    EventWaits::Wait* eventWait = find();
    return !eventWait || eventWaitDone(*eventWait, wish);
  });
}

bool FdDevice::eventWaitDone(EventWaits::Wait& eventWait, PollWish& wish) {
  if (!eventWait.pending)
    return true;
  const std::uint32_t wanted = eventWait.wanted;
  if (wanted & EvTxEmpty)
    progress(write_, false);
  // The poll is the look at the kernel's input, so a wait for input costs the poll alone.
  std::uint32_t held = currentEvents(wanted & ~EvRxChar);
  if ((wanted & EvRxChar) && inputHeld(wish))
    held |= EvRxChar;
  // A hung-up port can have no further events: its wait ends at once, and its collection fails.
  if (held != 0 || hungUp_) {
    completeEventWait(eventWait, held);
    return true;
  }
  if (wanted & EvRxChar)
    wish.readEvents = POLLIN;
  if ((wanted & EvTxEmpty) && write_.pending)
    wish.writeEvents = POLLOUT;
  else if (wanted & EvTxEmpty)
    wish.stepMs = OutQueueStepMs;
  return false;
}

[[gnu::hot]] bool FdDevice::inputHeld(const PollWish& wish) {
  // Bytes received before the device went are still input, handed out before the loss shows.
  if (hungUp_)
    return inputLeft();
  const bool seen = (wish.readSeen & POLLIN) != 0;
  // Input that the poll has seen is taken in at once: it is the read that the waiter's count of
  // the input would make next, and the read that follows is then served from memory.
  if (seen && countsByReading() && aheadBytes() == 0 && fillAhead())
    drained_ = Drained{std::this_thread::get_id(), std::chrono::steady_clock::now()};
  // That read may have found the end of a connection, which the poll saw as input.
  if (hungUp_)
    return aheadBytes() > 0;
  return aheadBytes() > 0 || seen;
}

std::uint32_t FdDevice::currentEvents(std::uint32_t wanted) {
  if (hungUp_)
    return (wanted & EvRxChar) && inputLeft() ? EvRxChar : 0;
  std::uint32_t held = 0;
  // Input that the kernel holds is left to the wait's first poll, which sees it at once: asking
  // the kernel here as well would cost every wait a system call.
  if ((wanted & EvRxChar) && aheadBytes() > 0)
    held |= EvRxChar;
  std::uint32_t queued = 0;
  if ((wanted & EvTxEmpty) && !write_.pending && outQueue(queued) && queued == 0)
    held |= EvTxEmpty;
  return held;
}

void FdDevice::completeEventWait(EventWaits::Wait& eventWait, std::uint32_t mask) {
  EventWaits::complete(eventWait, mask);
  waits_.wakeAll();
}

}  // namespace quillet::os
