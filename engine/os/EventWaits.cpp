/*
 * Keeps event masks and event waits apart by thread, with each wait in a list node that moves
 * between `waits_` and `spare_`. A thread sets its mask and begins a wait, which copies that mask;
 * completing the wait stores the events and sets its event, and the node then stays in `waits_`
 * until the wait is forgotten. Nodes are spliced and not copied, so a pointer to a wait holds
 * while others come and go. Nothing here locks, so the backend must hold its own lock around these
 * calls.
 */
#include "engine/os/EventWaits_p.h"

#include <algorithm>
#include <iterator>

#include "engine/os/Comm_p.h"
#include "engine/os/Host_p.h"

namespace quillet::os {

EventWaits::EventWaits() : spare_(WaitingThreads) {
  masks_.reserve(WaitingThreads);
}

template <typename Forget>
void EventWaits::forgetIf(const Forget& forget) {
  for (auto at = waits_.begin(); at != waits_.end();) {
    // Taken before the splice, after which `at` belongs to `spare_` and would lead the loop into
    // that list.
    auto next = std::next(at);
    if (forget(*at)) {
      *at = Wait{};
      // First in line for the next wait, which then finds the room it had a moment ago.
      spare_.splice(spare_.begin(), waits_, at);
    }
    at = next;
  }
}

[[gnu::hot]] bool EventWaits::setCallerMask(std::uint32_t mask) {
  const std::thread::id caller = std::this_thread::get_id();
  // The old entry goes first, so a thread has at most one, and a mask of 0 leaves none behind.
  std::erase_if(masks_, [caller](const auto& entry) { return entry.first == caller; });
  if (mask != 0)
    masks_.emplace_back(caller, mask);
  Wait* own = pendingOfCaller();
  if (own)
    complete(*own, 0);
  return own != nullptr;
}

[[gnu::hot]] std::uint32_t EventWaits::callerMask() const {
  const std::thread::id caller = std::this_thread::get_id();
  for (const auto& [owner, mask] : masks_) {
    if (owner == caller)
      return mask;
  }
  return 0;
}

[[gnu::hot]] EventWaits::Wait* EventWaits::begin(const Overlapped& record, std::uint32_t& mask,
                                                 std::shared_ptr<Event> event) {
  if (pendingOfCaller()) {
    setLastError(host::ErrorInvalidArgument);
    return nullptr;
  }
  const std::thread::id caller = std::this_thread::get_id();
  // Another thread's completed wait goes too when it has this record's address, or `withRecord`
  // could find it instead of the new one. Pending waits stay.
  forgetIf([&](const Wait& wait) {
    return !wait.pending && (wait.owner == caller || wait.record == &record);
  });
  // Memory is taken only when more waits are held at once than ever before, beyond the four made
  // at the start.
  if (spare_.empty())
    spare_.emplace_back();
  waits_.splice(waits_.end(), spare_, spare_.begin());
  Wait& added = waits_.back();
  added = Wait{caller, &record, &mask, std::move(event), callerMask(), true, 0};
  return &added;
}

[[gnu::hot]] EventWaits::Wait* EventWaits::pendingOfCaller() {
  const std::thread::id caller = std::this_thread::get_id();
  auto found = std::find_if(waits_.begin(), waits_.end(), [caller](const Wait& wait) {
    return wait.pending && wait.owner == caller;
  });
  return found == waits_.end() ? nullptr : &*found;
}

EventWaits::Wait* EventWaits::pendingWith(const Event& event) {
  auto found = std::find_if(waits_.begin(), waits_.end(), [&event](const Wait& wait) {
    return wait.pending && wait.event.get() == &event;
  });
  return found == waits_.end() ? nullptr : &*found;
}

EventWaits::Wait* EventWaits::withRecord(const Overlapped* record) {
  auto found = std::find_if(waits_.begin(), waits_.end(),
                            [record](const Wait& wait) { return wait.record == record; });
  return found == waits_.end() ? nullptr : &*found;
}

void EventWaits::forgetCompleted(const Overlapped* record) {
  forgetIf([record](const Wait& wait) { return !wait.pending && wait.record == record; });
}

void EventWaits::erase(const Wait* wait) {
  forgetIf([wait](const Wait& candidate) { return &candidate == wait; });
}

void EventWaits::forEachPending(const std::function<void(const Wait&)>& visit) const {
  for (const Wait& wait : waits_) {
    if (wait.pending)
      visit(wait);
  }
}

void EventWaits::completeHeld(const std::function<std::uint32_t(std::uint32_t wanted)>& held) {
  for (Wait& wait : waits_) {
    if (!wait.pending)
      continue;
    // No events leaves the wait pending.
    if (std::uint32_t events = held(wait.wanted))
      complete(wait, events);
  }
}

void EventWaits::completeAll(std::uint32_t events) {
  for (Wait& wait : waits_) {
    if (wait.pending)
      complete(wait, events);
  }
}

void EventWaits::complete(Wait& wait, std::uint32_t events) {
  *wait.mask = events;
  wait.occurred = events;
  wait.mask = nullptr;
  wait.pending = false;
  // The mask and the outcome are written before the event is set, so a thread that it wakes finds
  // them. Moving the pointer out leaves the completed wait holding no event.
  std::shared_ptr<Event> event = std::move(wait.event);
  event->set();
}

}  // namespace quillet::os
