// The calls of an idle wait are marked hot: the linker keeps hot code together, and the first
// wait after a sleep, when nothing is cached, then finds it in a few pages.
#include "engine/os/linux/PollWaits_p.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

PollWaits::PollWaits(int readFd, int writeFd, const bool& closed, bool& hungUp)
    : readFd_(readFd), writeFd_(writeFd), closed_(closed), hungUp_(hungUp) {
  // Taken with the device that owns these waits, so that a wait finds them beside it.
  waiters_.reserve(WaitingThreads);
  spareWakers_.reserve(WaitingThreads);
}

PollWaits::~PollWaits() {
  for (int waker : spareWakers_)
    ::close(waker);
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
  int waker = takeWaker();
  // The longest this poll may sleep; -1 for no limit.
  std::int64_t sleepNs = left.limited ? std::max<std::int64_t>(left.nanoseconds, 0) : -1;
  auto atMost = [&sleepNs](std::int64_t ns) {
    if (sleepNs < 0 || ns < sleepNs)
      sleepNs = ns;
  };
  if (wish.stepMs >= 0)
    atMost(wish.stepMs * NanosecondsPerMs);
  pollfd fds[3];
  nfds_t count = 0;
  if (waker >= 0)
    fds[count++] = pollfd{waker, POLLIN, 0};
  else
    atMost(BlindStepMs * NanosecondsPerMs);  // nothing can wake us early: look again soon
  const nfds_t firstDevice = count;
  if (!hungUp_ && readFd_ == writeFd_ && (wish.readEvents | wish.writeEvents)) {
    fds[count++] = pollfd{readFd_, static_cast<short>(wish.readEvents | wish.writeEvents), 0};
  } else if (!hungUp_) {
    if (wish.readEvents)
      fds[count++] = pollfd{readFd_, wish.readEvents, 0};
    if (wish.writeEvents)
      fds[count++] = pollfd{writeFd_, wish.writeEvents, 0};
  }
  ++pollers_;
  lock.unlock();
  std::int64_t sleptNs = 0;
  const bool polled = pollFor(fds, count, sleepNs, sleptNs);
  lock.lock();
  left.nanoseconds -= sleptNs;
  short readSeen = 0;
  for (nfds_t i = firstDevice; polled && i < count; ++i) {
    if (fds[i].fd != readFd_)
      continue;
    readSeen = fds[i].revents;
    if (readSeen & HangUpEvents)
      hungUp_ = true;
  }
  returnWaker(waker, polled && firstDevice > 0 && fds[0].revents != 0);
  if (--pollers_ == 0 && closed_)
    pollersLeft_.notify_all();
  return readSeen;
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
[[gnu::hot]] int PollWaits::takeWaker() {
  int waker = -1;
  if (!spareWakers_.empty()) {
    waker = spareWakers_.back();
    spareWakers_.pop_back();
  } else {
    waker = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  }
  if (waker >= 0)
    waiters_.push_back(waker);
  return waker;
}

// A waker that its poll did not see woken is not drained: a wake-up that came after the poll
// only makes the next wait with this waker look at the state once more.
[[gnu::hot]] void PollWaits::returnWaker(int waker, bool woken) {
  if (waker < 0)
    return;
  if (woken) {
    std::uint64_t drained = 0;
    [[maybe_unused]] ssize_t got = ::read(waker, &drained, sizeof drained);
  }
  waiters_.erase(std::find(waiters_.begin(), waiters_.end(), waker));
  spareWakers_.push_back(waker);
}

}  // namespace quillet::os
