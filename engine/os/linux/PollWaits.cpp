// The calls of an idle wait are marked hot: the linker keeps hot code together, and the first
// wait after a sleep, when nothing is cached, then finds it in a few pages.
#include "engine/os/linux/PollWaits_p.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "engine/os/Comm_p.h"

namespace quillet::os {

namespace {

using SteadyClock = std::chrono::steady_clock;

// How soon a wait that has no waker of its own looks at the state again.
constexpr int BlindStepMs = 3;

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

[[gnu::hot]] PollWaits::Deadline PollWaits::deadlineAfter(std::uint32_t timeoutMs) {
  if (timeoutMs == Infinite)
    return std::nullopt;
  return SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
}

[[gnu::hot]] int PollWaits::pollTime(const Deadline& deadline, const PollWish& wish, bool polled) {
  int waitMs = -1;
  if (deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - SteadyClock::now());
    if (left.count() <= 0 && polled)
      return TimeRanOut;
    waitMs = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 1 << 30));
  }
  if (wish.stepMs >= 0 && (waitMs < 0 || wish.stepMs < waitMs))
    waitMs = wish.stepMs;
  return waitMs;
}

std::uint32_t PollWaits::closedEnd() {
  setLastError(EBADF);
  return WaitFailed;
}

[[gnu::hot]] short PollWaits::pollOnce(std::unique_lock<std::mutex>& lock, const PollWish& wish,
                                       int timeoutMs) {
  int waker = takeWaker();
  pollfd fds[3];
  nfds_t count = 0;
  if (waker >= 0)
    fds[count++] = pollfd{waker, POLLIN, 0};
  else if (timeoutMs < 0 || timeoutMs > BlindStepMs)
    timeoutMs = BlindStepMs;  // nothing can wake us early: look again soon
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
  const bool polled = ::poll(fds, count, timeoutMs) > 0;
  lock.lock();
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
