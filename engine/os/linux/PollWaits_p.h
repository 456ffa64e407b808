// The waits of one device over file descriptors. Each waiting thread sleeps on the descriptors
// together with an eventfd of its own (in an epoll set of its own where epoll takes them, by
// poll otherwise), with the device's lock released, so that another thread that changes the
// state (a new event mask, a purge, a close, a completed transfer) can end its sleep at once and
// have it look at the state again.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/os/OpenState_p.h"
#include "engine/os/Types.h"

namespace quillet::os {

// What a wait polls for between two looks at the state, and what the poll before this look
// saw, so that a look can take a readiness that the poll reported for an answer.
struct PollWish {
  short readEvents = 0;
  short writeEvents = 0;
  int stepMs = -1;     // look again after this long even without an event (-1: no need)
  short readSeen = 0;  // revents of the read descriptor in the last poll (0: none or no poll)
};

class PollWaits {
 public:
  // `open` and `hungUp` are the device's own state, guarded by the lock that every call here is
  // made with. A hang-up seen on the read descriptor sets `hungUp`; from then on the
  // descriptors are no longer polled, since they would report ready at once for ever.
  PollWaits(int readFd, int writeFd, const OpenState& open, bool& hungUp);
  ~PollWaits();
  PollWaits(const PollWaits&) = delete;
  PollWaits& operator=(const PollWaits&) = delete;

  // Waits, polling as `look` asks, until it reports the end (WaitObject0) or `timeoutMs` runs
  // out (WaitTimeout; Infinite: no limit) or the device is closed (WaitFailed, EBADF). `look`
  // (bool(PollWish&)) runs under the lock; it is called and returns with the lock held. A
  // template, so that a wait calls its look directly.
  template <typename Look>
  [[gnu::hot]] std::uint32_t until(std::unique_lock<std::mutex>& lock, std::uint32_t timeoutMs,
                                   const Look& look) {
    TimeLeft left = timeLeftOf(timeoutMs);
    short readSeen = 0;
    bool polled = false;
    while (!open_.isClosed()) {
      PollWish wish;
      wish.readSeen = readSeen;
      if (look(wish))
        return WaitObject0;
      // A wait with no time left still polls once, so that a time-out of 0 looks at the port.
      if (polled && left.over())
        return WaitTimeout;
      readSeen = pollOnce(lock, wish, left);
      polled = true;
    }
    return closedEnd();
  }
  // Ends the poll of every waiting thread.
  void wakeAll();
  // Returns, with the lock held, once no thread polls the descriptors any more, so that they can
  // be closed without a reused descriptor number ever reaching a poll.
  void awaitNone(std::unique_lock<std::mutex>& lock);

 private:
  // What is left of a wait's time-out, counted down by the time that each poll slept.
  struct TimeLeft {
    bool limited = false;
    std::int64_t nanoseconds = 0;
    bool over() const { return limited && nanoseconds <= 0; }
  };
  // A waiting thread's means of being woken early: an eventfd of its own, and an epoll set that
  // holds it and the device's descriptors. The set keeps what a wait watches from one wait to
  // the next, so that a sleep registers nothing anew: an idle wait then costs the kernel less
  // than a plain poll of the terminal alone. Where epoll refuses a descriptor, the waker polls.
  struct Waker {
    int event = -1;
    int epoll = -1;  // -1: none, the descriptors are polled
    // The events that the set watches on the read and the write descriptor; -1: not in it.
    int readWatched = -1;
    int writeWatched = -1;
  };
  // What one sleep saw.
  struct Seen {
    bool woken = false;  // the waker's eventfd was ready
    short read = 0;      // the revents of the read descriptor
  };

  static TimeLeft timeLeftOf(std::uint32_t timeoutMs);
  // WaitFailed with EBADF.
  static std::uint32_t closedEnd();
  // Polls once, for at most what is `left` or what `wish` asks, and takes the time slept off
  // `left`. Returns the revents of the read descriptor.
  short pollOnce(std::unique_lock<std::mutex>& lock, const PollWish& wish, TimeLeft& left);
  // Makes the waker's set watch what `wish` asks of the device (nothing once it hung up); false
  // when epoll refused, and the waker polls from then on.
  bool watch(Waker& waker, const PollWish& wish);
  bool watchOne(Waker& waker, int fd, int& watched, int events);
  // Sleeps for at most `sleepNs` (-1: no limit), in the waker's set or by polling the
  // descriptors, with the lock released; adds the time slept to `sleptNs`.
  Seen sleepInSet(const Waker& waker, std::int64_t sleepNs, std::int64_t& sleptNs);
  Seen sleepInPoll(const Waker& waker, const PollWish& wish, std::int64_t sleepNs,
                   std::int64_t& sleptNs);
  Waker takeWaker();
  void returnWaker(const Waker& waker, bool woken);
  static void closeWaker(const Waker& waker);

  static constexpr std::size_t WaitingThreads = 4;

  const int readFd_;
  const int writeFd_;
  const OpenState& open_;
  bool& hungUp_;
  // The eventfds of the threads now waiting, and spare wakers for the next waits.
  std::vector<int> waiters_;
  std::vector<Waker> spareWakers_;
  int pollers_ = 0;
  std::condition_variable pollersLeft_;
};

}  // namespace quillet::os
