// The calls of an idle wait are marked hot: the linker keeps hot code together, and the first
// wait after a sleep, when nothing is cached, then finds it in a few pages.
#include "engine/os/linux/PollWaits_p.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>

#include "engine/os/Comm_p.h"

namespace quillet::os {

namespace {

// How soon a wait that has no waker of its own looks at the state again.
constexpr int BlindStepMs = 3;

constexpr std::int64_t NanosecondsPerMs = 1'000'000;
constexpr std::int64_t NanosecondsPerSecond = 1'000'000'000;

// Polls `fds` for at most `sleepNs` (-1: no limit) and tells in `sleptNs` how long it slept, as
// the kernel reports it: the system call itself (not the C library's wrapper, which hides it)
// writes back the time that it did not sleep. Returns whether any descriptor is ready.
[[gnu::hot]] bool pollFor(pollfd* fds, nfds_t count, std::int64_t sleepNs, std::int64_t& sleptNs) {
  timespec limit{static_cast<time_t>(sleepNs / NanosecondsPerSecond),
                 static_cast<long>(sleepNs % NanosecondsPerSecond)};
  const long ready = ::syscall(SYS_ppoll, fds, count, sleepNs < 0 ? nullptr : &limit, nullptr, 0);
  sleptNs = sleepNs < 0 ? 0 : sleepNs - (limit.tv_sec * NanosecondsPerSecond + limit.tv_nsec);
  return ready > 0;
}

constexpr short HangUpEvents = POLLHUP | POLLERR | POLLNVAL;

}  // namespace

PollWaits::PollWaits(int readFd, int writeFd, const OpenState& open, bool& hungUp)
    : readFd_(readFd), writeFd_(writeFd), open_(open), hungUp_(hungUp) {
  // Taken with the device that owns these waits, so that a wait finds them beside it.
  waiters_.reserve(WaitingThreads);
  spareWakers_.reserve(WaitingThreads);
}

PollWaits::~PollWaits() {
  for (const Waker& waker : spareWakers_)
    closeWaker(waker);
}

[[gnu::hot]] PollWaits::TimeLeft PollWaits::timeLeftOf(std::uint32_t timeoutMs) {
  if (timeoutMs == Infinite)
    return {};
  return {true, static_cast<std::int64_t>(timeoutMs) * NanosecondsPerMs};
}

std::uint32_t PollWaits::closedEnd() {
  setLastError(EBADF);
  return WaitFailed;
}

[[gnu::hot]] short PollWaits::pollOnce(std::unique_lock<std::mutex>& lock, const PollWish& wish,
                                       TimeLeft& left) {
  Waker waker = takeWaker();
  // The longest this poll may sleep; -1 for no limit.
  std::int64_t sleepNs = left.limited ? std::max<std::int64_t>(left.nanoseconds, 0) : -1;
  auto atMost = [&sleepNs](std::int64_t ns) {
    if (sleepNs < 0 || ns < sleepNs)
      sleepNs = ns;
  };
  if (wish.stepMs >= 0)
    atMost(wish.stepMs * NanosecondsPerMs);
  if (waker.event < 0)
    atMost(BlindStepMs * NanosecondsPerMs);  // nothing can wake us early: look again soon
  const bool inSet = waker.epoll >= 0 && watch(waker, wish);
  ++pollers_;
  lock.unlock();
  std::int64_t sleptNs = 0;
  const Seen seen =
      inSet ? sleepInSet(waker, sleepNs, sleptNs) : sleepInPoll(waker, wish, sleepNs, sleptNs);
  lock.lock();
  left.nanoseconds -= sleptNs;
  if (seen.read & HangUpEvents)
    hungUp_ = true;
  returnWaker(waker, seen.woken);
  if (--pollers_ == 0 && open_.isClosed())
    pollersLeft_.notify_all();
  return seen.read;
}

[[gnu::hot]] bool PollWaits::watch(Waker& waker, const PollWish& wish) {
  int readEvents = wish.readEvents;
  int writeEvents = wish.writeEvents;
  if (readFd_ == writeFd_) {
    readEvents |= writeEvents;
    writeEvents = 0;
  }
  // A descriptor that hung up would report ready at once for ever: it is watched no more.
  if (hungUp_)
    readEvents = writeEvents = 0;
  if (watchOne(waker, readFd_, waker.readWatched, readEvents) &&
      (readFd_ == writeFd_ || watchOne(waker, writeFd_, waker.writeWatched, writeEvents)))
    return true;
  ::close(waker.epoll);
  waker.epoll = -1;
  return false;
}

// Events 0 leave the descriptor out of the set: in it, a hang-up would still be reported.
[[gnu::hot]] bool PollWaits::watchOne(Waker& waker, int fd, int& watched, int events) {
  const int wanted = events == 0 ? -1 : events;
  if (watched == wanted)
    return true;
  epoll_event change{static_cast<std::uint32_t>(events), {}};
  change.data.fd = fd;
  const int operation = wanted < 0 ? EPOLL_CTL_DEL : watched < 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
  if (::epoll_ctl(waker.epoll, operation, fd, &change) != 0)
    return false;
  watched = wanted;
  return true;
}

// epoll_wait reports no time left, so an early end reads the clock; a sleep that ran out did
// sleep all it was allowed.
[[gnu::hot]] PollWaits::Seen PollWaits::sleepInSet(const Waker& waker, std::int64_t sleepNs,
                                                   std::int64_t& sleptNs) {
  const int sleepMs = sleepNs < 0
                          ? -1
                          : static_cast<int>(std::min<std::int64_t>(
                                (sleepNs + NanosecondsPerMs - 1) / NanosecondsPerMs, 1 << 30));
  using Steady = std::chrono::steady_clock;
  const Steady::time_point start = sleepNs < 0 ? Steady::time_point{} : Steady::now();
  epoll_event events[3];
  const int ready = ::epoll_wait(waker.epoll, events, 3, sleepMs);
  Seen seen;
  if (ready == 0) {
    sleptNs = std::max<std::int64_t>(sleepNs, 0);
    return seen;
  }
  if (sleepNs >= 0)
    sleptNs = std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now() - start).count();
  for (int i = 0; i < ready; ++i) {
    if (events[i].data.fd == waker.event)
      seen.woken = true;
    else if (events[i].data.fd == readFd_)
      seen.read = static_cast<short>(events[i].events);
  }
  return seen;
}

[[gnu::hot]] PollWaits::Seen PollWaits::sleepInPoll(const Waker& waker, const PollWish& wish,
                                                    std::int64_t sleepNs, std::int64_t& sleptNs) {
  pollfd fds[3];
  nfds_t count = 0;
  if (waker.event >= 0)
    fds[count++] = pollfd{waker.event, POLLIN, 0};
  const nfds_t firstDevice = count;
  if (!hungUp_ && readFd_ == writeFd_ && (wish.readEvents | wish.writeEvents)) {
    fds[count++] = pollfd{readFd_, static_cast<short>(wish.readEvents | wish.writeEvents), 0};
  } else if (!hungUp_) {
    if (wish.readEvents)
      fds[count++] = pollfd{readFd_, wish.readEvents, 0};
    if (wish.writeEvents)
      fds[count++] = pollfd{writeFd_, wish.writeEvents, 0};
  }
  Seen seen;
  const bool ready = pollFor(fds, count, sleepNs, sleptNs);
  for (nfds_t i = firstDevice; ready && i < count; ++i) {
    if (fds[i].fd == readFd_)
      seen.read = fds[i].revents;
  }
  seen.woken = ready && firstDevice > 0 && fds[0].revents != 0;
  return seen;
}

void PollWaits::wakeAll() {
  const std::uint64_t one = 1;
  for (int waker : waiters_) {
    // A full counter already wakes its waiter, so a failed write loses nothing.
    [[maybe_unused]] ssize_t written = ::write(waker, &one, sizeof one);
  }
}

void PollWaits::awaitNone(std::unique_lock<std::mutex>& lock) {
  pollersLeft_.wait(lock, [this] { return pollers_ == 0; });
}

// Each waiting thread polls an eventfd of its own: a shared one would be drained by the first
// waiter to wake, and another could then sleep through the wake-up meant for it too.
[[gnu::hot]] PollWaits::Waker PollWaits::takeWaker() {
  Waker waker;
  if (!spareWakers_.empty()) {
    waker = spareWakers_.back();
    spareWakers_.pop_back();
  } else {
    waker.event = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    waker.epoll = waker.event < 0 ? -1 : ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event wake{EPOLLIN, {}};
    wake.data.fd = waker.event;
    if (waker.epoll >= 0 && ::epoll_ctl(waker.epoll, EPOLL_CTL_ADD, waker.event, &wake) != 0) {
      ::close(waker.epoll);
      waker.epoll = -1;
    }
  }
  if (waker.event >= 0)
    waiters_.push_back(waker.event);
  return waker;
}

// A waker that its poll did not see woken is not drained: a wake-up that came after the poll
// only makes the next wait with this waker look at the state once more.
[[gnu::hot]] void PollWaits::returnWaker(const Waker& waker, bool woken) {
  if (waker.event < 0)
    return;
  if (woken) {
    std::uint64_t drained = 0;
    [[maybe_unused]] ssize_t got = ::read(waker.event, &drained, sizeof drained);
  }
  waiters_.erase(std::find(waiters_.begin(), waiters_.end(), waker.event));
  spareWakers_.push_back(waker);
}

void PollWaits::closeWaker(const Waker& waker) {
  if (waker.epoll >= 0)
    ::close(waker.epoll);
  ::close(waker.event);
}

}  // namespace quillet::os
