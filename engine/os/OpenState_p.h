// Whether a backend's port is still open, and what closing it ends, for every backend: the test
// at the top of each call and the first steps of `close`. Guarded by the backend's own lock.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/os/Comm_p.h"
#include "engine/os/EventWaits_p.h"
#include "engine/os/Host_p.h"
#include "engine/os/Transfer_p.h"

namespace quillet::os {

class OpenState {
 public:
  // True while the port is open; once it is closed, false with the host's "bad handle" as the
  // last error, which every call on a closed port fails with.
  bool check() const {
    if (closed_)
      setLastError(host::ErrorBadHandle);
    return !closed_;
  }
  // Ends the port's openness; true the first time, and later false as `check` is.
  bool close() {
    if (!check())
      return false;
    closed_ = true;
    return true;
  }
  bool isClosed() const { return closed_; }

 private:
  bool closed_ = false;
};

// Ends what a port that closes leaves pending: its transfers fail as aborted, and its event waits
// end with no events. The backend then wakes whoever waits for them.
void endPending(Transfer& read, Transfer& write, EventWaits& eventWaits);

// Begins the calling thread's wait for its mask, for a backend that carries out its waits
// itself: true when it ends at once with the events that `held(wanted)` finds holding already;
// otherwise false with the last error, the host's "pending" when the wait stays under way.
template <typename Held>
bool beginEventWait(EventWaits& eventWaits, Overlapped& overlapped, std::uint32_t& mask,
                    const std::shared_ptr<Event>& event, Held&& held) {
  EventWaits::Wait* added = eventWaits.begin(overlapped, mask, event);
  if (!added)
    return false;
  if (const std::uint32_t events = held(added->wanted)) {
    EventWaits::complete(*added, events);
    return true;
  }
  setLastError(ErrorIoPending);
  return false;
}

// The outcome of the operation that `overlapped` records, one of a port's event waits or one of
// its two transfers, waited for when `wait` is set: what the layer's `getOverlappedResult`
// answers for a backend that carries out its I/O itself. `waitUntil(lock, timeout, done)` is
// the backend's own wait under its lock.
template <typename Lock, typename WaitUntil>
bool collectOutcome(Lock& lock, WaitUntil&& waitUntil, const Overlapped& overlapped, bool wait,
                    std::uint32_t& count, EventWaits& eventWaits, Transfer& read, Transfer& write) {
  if (EventWaits::Wait* eventWait = eventWaits.withRecord(&overlapped)) {
    if (eventWait->pending && !wait) {
      setLastError(ErrorIoPending);
      return false;
    }
    // The wait stays in place until it is erased, and only its collection erases it.
    if (waitUntil(lock, Infinite, [eventWait] { return !eventWait->pending; }) == WaitFailed)
      return false;
    eventWaits.erase(eventWait);
    return true;
  }
  Transfer* transfer = read.record == &overlapped    ? &read
                       : write.record == &overlapped ? &write
                                                     : nullptr;
  if (!transfer) {
    setLastError(host::ErrorInvalidArgument);
    return false;
  }
  if (transfer->pending && !wait) {
    setLastError(ErrorIoPending);
    return false;
  }
  const std::uint32_t result = waitUntil(lock, Infinite, [transfer] { return !transfer->pending; });
  return result != WaitFailed && transfer->collect(count);
}

}  // namespace quillet::os
