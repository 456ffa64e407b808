// Each thread's event mask and event wait on one port, for a backend that carries out event
// waits itself: one thread's new mask or wait never ends another's. Only the bookkeeping; the
// backend decides when events hold and guards this with its own lock.
//
// An idle port's reader begins and collects a wait after each sleep, so the bookkeeping takes no
// memory per wait: room for a few threads' waits and masks is taken when the port is made,
// beside it, and a collected wait's room serves the next one. Memory that lies together comes
// back together after a sleep, when nothing is cached.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "engine/os/Device_p.h"
#include "engine/os/Types.h"

namespace quillet::os {

class EventWaits {
 public:
  // The threads that usually wait on one port at once: a reader, a sender, an owner.
  static constexpr std::size_t WaitingThreads = 4;

  EventWaits();

  // One wait, from `waitCommEvent` until it is collected.
  struct Wait {
    std::thread::id owner;
    const Overlapped* record = nullptr;
    std::uint32_t* mask = nullptr;  // where the events go on completion
    std::shared_ptr<Event> event;
    std::uint32_t wanted = 0;  // the owner's mask when the wait began
    bool pending = false;
    std::uint32_t occurred = 0;  // the events it completed with
  };

  // Sets the calling thread's mask; a pending wait of that thread ends with no events, and the
  // result tells whether one did.
  bool setCallerMask(std::uint32_t mask);
  std::uint32_t callerMask() const;
  // Begins the calling thread's wait for its mask, forgetting its earlier waits, collected or
  // not. When the thread has a wait pending already, the call is refused: null, with the host's
  // "invalid argument" as the last error.
  Wait* begin(const Overlapped& record, std::uint32_t& mask, std::shared_ptr<Event> event);

  Wait* pendingOfCaller();
  // The pending wait that signals `event`, whichever thread began it.
  Wait* pendingWith(const Event& event);
  Wait* withRecord(const Overlapped* record);
  // Forgets the completed waits of `record`, whose address a new record may have taken.
  void forgetCompleted(const Overlapped* record);
  void erase(const Wait* wait);

  void forEachPending(const std::function<void(const Wait&)>& visit) const;
  // Completes every pending wait for which `held` gives events.
  void completeHeld(const std::function<std::uint32_t(std::uint32_t wanted)>& held);
  // Completes every pending wait with `events` (the port closes).
  void completeAll(std::uint32_t events);
  static void complete(Wait& wait, std::uint32_t events);

 private:
  // Moves the waits that `forget` picks to the spare room.
  template <typename Forget>
  void forgetIf(const Forget& forget);

  // Lists, so that a wait stays where it is while others come and go; a wait's node moves
  // between them and is never freed before the port.
  std::list<Wait> waits_;
  std::list<Wait> spare_;
  std::vector<std::pair<std::thread::id, std::uint32_t>> masks_;  // no entry: mask 0
};

}  // namespace quillet::os
