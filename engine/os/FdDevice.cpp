/*
 * Carries out a port's calls on one or two file descriptors, with no thread behind a pending
 * operation. What cannot finish at once is kept in `read_`, `write_` or `eventWait_`, and the
 * threads that wait move it on: `driveUntil` runs a look function under `mutex_`, which does what
 * it can and says what to poll for, and `pollOnce` then sleeps with the mutex released. Calls that
 * change what a waiter looks at write to the waiters' eventfds, so that they look again. A
 * completed operation keeps its outcome until it is collected or its record is used anew.
 */
#include "engine/os/FdDevice_p.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>

#include "engine/os/Comm_p.h"
#include "engine/os/LineSettings_p.h"

namespace quillet::os {

namespace {

using SteadyClock = std::chrono::steady_clock;

// How often a wait looks at the kernel's output queue, which has no poll event of its own.
constexpr int OutQueueStepMs = 3;

// `poll` reports these whether or not they were asked for, so no entry needs to name them.
constexpr short HangUpEvents = POLLHUP | POLLERR | POLLNVAL;

}  // namespace

// The device owns both descriptors from here on. They may be the same one, which is then closed
// once and polled through one entry.
FdDevice::FdDevice(int readFd, int writeFd) : readFd_(readFd), writeFd_(writeFd) {}

FdDevice::~FdDevice() {
  if (!closed_)
    closeDescriptors();
}

// Reads `closed_`, so callers hold `mutex_` and keep it for the work that follows.
bool FdDevice::checkOpen() {
  if (closed_)
    setLastError(EBADF);
  return !closed_;
}

bool FdDevice::close() {
  std::unique_lock lock(mutex_);
  if (!checkOpen())
    return false;
  // Set before anything is woken: a waiter that looks again then leaves with WaitFailed, and new
  // calls fail with EBADF, as a second close does.
  closed_ = true;
  if (read_.pending)
    finish(read_, ErrorOperationAborted);
  if (write_.pending)
    finish(write_, ErrorOperationAborted);
  if (eventWait_.pending)
    completeEventWait(0);
  // `finish` wakes waiters only when a transfer was pending; a flush that waits for the kernel's
  // queue has no record here and needs this call.
  wakeWaiters();
  // A waiter may still be polling the descriptors; they are closed only once it has left, so
  // that a reused descriptor number can never reach its poll.
  pollersLeft_.wait(lock, [this] { return pollers_ == 0; });
  release();
  closeDescriptors();
  return true;
}

void FdDevice::closeDescriptors() {
  ::close(readFd_);
  // Closing one number twice could close a descriptor that another thread has just been given.
  if (writeFd_ != readFd_)
    ::close(writeFd_);
  for (int waker : spareWakers_)
    ::close(waker);
  spareWakers_.clear();
  closed_ = true;
}

bool FdDevice::setupComm(std::uint32_t inQueue, std::uint32_t outQueue) {
  std::lock_guard lock(mutex_);
  if (!checkOpen())
    return false;
  // The sizes are only recorded; this call does not resize the kernel's queues.
  inQueueSize_ = inQueue;
  outQueueSize_ = outQueue;
  return true;
}

bool FdDevice::setCommTimeouts(const CommTimeouts& timeouts) {
  std::lock_guard lock(mutex_);
  if (!checkOpen())
    return false;
  timeouts_ = timeouts;
  return true;
}

bool FdDevice::getCommState(Dcb& dcb) {
  std::lock_guard lock(mutex_);
  if (!checkOpen())
    return false;
  if (!readState(dcb)) {
    setLastError(errno);
    return false;
  }
  return true;
}

bool FdDevice::setCommState(const Dcb& dcb) {
  std::lock_guard lock(mutex_);
  if (!checkOpen())
    return false;
  // Refused before the line is touched, so the port keeps its previous settings.
  if (!line::isValid(dcb)) {
    setLastError(EINVAL);
    return false;
  }
  if (!applyState(dcb)) {
    setLastError(errno);
    return false;
  }
  // Devices without modem lines refuse to drive them; the settings still hold.
  line::LineDrive drive = line::lineDriveFor(dcb);
  if (drive.dtr)
    driveDtr(*drive.dtr);
  if (drive.rts)
    driveRts(*drive.rts);
  return true;
}

// Runs one driver call under the lock. `call` must leave its reason in `errno` when it returns
// false.
bool FdDevice::lineCall(const std::function<bool()>& call) {
  std::lock_guard lock(mutex_);
  if (!checkOpen())
    return false;
  if (!call()) {
    setLastError(errno);
    return false;
  }
  return true;
}

bool FdDevice::getCommModemStatus(std::uint32_t& status) {
  return lineCall([&] { return modemStatus(status); });
}

bool FdDevice::escapeCommFunction(std::uint32_t function) {
  std::lock_guard lock(mutex_);
  if (!checkOpen())
    return false;
  bool done = false;
  switch (function) {
    case SetRts:
    case ClrRts:
      done = driveRts(function == SetRts);
      break;
    case SetDtr:
    case ClrDtr:
      done = driveDtr(function == SetDtr);
      break;
    default:
      // Lets an unknown function take the same error path as a driver call that failed.
      errno = EINVAL;
      break;
  }
  if (!done)
    setLastError(errno);
  return done;
}

bool FdDevice::setCommBreak() {
  return lineCall([this] { return setBreak(true); });
}

bool FdDevice::clearCommBreak() {
  return lineCall([this] { return setBreak(false); });
}

bool FdDevice::purgeComm(std::uint32_t flags) {
  std::lock_guard lock(mutex_);
  if (!checkOpen())
    return false;
  // Each requested step is tried even after one has failed, and the first failure is reported. Its
  // `errno` is copied at once, because later calls, the writes in `wakeWaiters` among them, may
  // change it.
  int error = 0;
  auto keepFirstError = [&error](bool ok) {
    if (!ok && error == 0)
      error = errno;
  };
  // Aborting a pending write also drops the bytes of it that the kernel has already taken. With no
  // write pending, PurgeTxAbort alone discards nothing.
  if ((flags & PurgeTxAbort) && write_.pending) {
    finish(write_, ErrorOperationAborted);
    keepFirstError(discardOutput());
  }
  if ((flags & PurgeRxAbort) && read_.pending)
    finish(read_, ErrorOperationAborted);
  if (flags & PurgeTxClear)
    keepFirstError(discardOutput());
  if (flags & PurgeRxClear)
    keepFirstError(discardInput());
  // A flush compares this count with the one it started from, so it notices a purge that came and
  // went while it slept.
  if (flags & (PurgeTxAbort | PurgeTxClear))
    ++outputPurges_;
  wakeWaiters();
  if (error != 0) {
    setLastError(error);
    return false;
  }
  return true;
}

bool FdDevice::flushFileBuffers(std::uint32_t timeoutMs) {
  std::unique_lock lock(mutex_);
  if (!checkOpen())
    return false;
  const std::uint64_t purgesBefore = outputPurges_;
  std::optional<int> queryError;
  std::uint32_t result = driveUntil(lock, timeoutMs, [&](PollWish& wish) {
    if (outputPurges_ != purgesBefore)
      return true;
    // The pending write goes first: the kernel's queue can be empty while bytes still wait in the
    // record, and that is not yet flushed output.
    progress(write_, false);
    if (write_.pending) {
      wish.writeEvents = POLLOUT;
      return false;
    }
    std::uint32_t queued = 0;
    if (!kernelOutQueue(queued)) {
      // Kept here and reported after the loop; returning true only ends the wait and does not mean
      // success.
      queryError = errno;
      return true;
    }
    wish.stepMs = OutQueueStepMs;
    return queued == 0;
  });
  if (result == WaitFailed)
    return false;
  // After a purge the queue may well be empty, but its bytes were dropped and not sent, so the
  // flush reports an abort. A time-out leaves its own result code, 258, as the last error.
  int error = 0;
  if (result == WaitTimeout)
    error = static_cast<int>(WaitTimeout);
  else if (queryError)
    error = *queryError;
  else if (outputPurges_ != purgesBefore)
    error = ErrorOperationAborted;
  if (error != 0) {
    setLastError(error);
    return false;
  }
  return true;
}

bool FdDevice::readFile(void* buffer, std::uint32_t length, std::uint32_t& count,
                        Overlapped& overlapped) {
  std::lock_guard lock(mutex_);
  if (!checkOpen())
    return false;
  return startTransfer(read_, static_cast<std::uint8_t*>(buffer), length, overlapped, count, true);
}

bool FdDevice::writeFile(const void* buffer, std::uint32_t length, std::uint32_t& count,
                         Overlapped& overlapped) {
  std::lock_guard lock(mutex_);
  if (!checkOpen())
    return false;
  // The buffer is only ever read from; the record type serves both directions.
  auto* data = static_cast<std::uint8_t*>(const_cast<void*>(buffer));
  return startTransfer(write_, data, length, overlapped, count, false);
}

bool FdDevice::startTransfer(Transfer& transfer, std::uint8_t* data, std::uint32_t length,
                             Overlapped& overlapped, std::uint32_t& count, bool reading) {
  // One read and one write may be pending at a time; a second in the same direction is refused and
  // leaves the first as it was.
  if (transfer.pending) {
    setLastError(EBUSY);
    return false;
  }
  forgetCompleted(&overlapped);
  transfer = Transfer{&overlapped, data, length, 0, true, 0};
  if (!moveBytes(transfer, reading)) {
    int error = errno;
    // The caller learns what moved before the failure: if 6 of 10 bytes moved, `count` is 6. The
    // record is dropped, so there is nothing to collect afterwards.
    count = transfer.done;
    transfer = Transfer{};
    setLastError(error);
    return false;
  }
  // A transfer of length 0 also ends here, with a count of 0.
  if (transfer.done == length) {
    // Completed at once; the record stays collectable like that of a pending one.
    transfer.pending = false;
    transfer.data = nullptr;
    count = length;
    return true;
  }
  // Bytes that have already moved stay counted in the record. If 4 of 10 arrive now, `count` is 0
  // here and 10 on collection, not 6.
  count = 0;
  setLastError(ErrorIoPending);
  return false;
}

// Moves bytes until the transfer is full or the descriptor has no more to give or take. True
// covers both cases, so callers compare `done` with `length`; false means an error, left in
// `errno`. The descriptors must be non-blocking, since this runs under the lock.
bool FdDevice::moveBytes(Transfer& transfer, bool reading) {
  while (transfer.done < transfer.length) {
    std::uint8_t* at = transfer.data + transfer.done;
    std::size_t left = transfer.length - transfer.done;
    ssize_t moved = reading ? ::read(readFd_, at, left) : ::write(writeFd_, at, left);
    if (moved > 0) {
      transfer.done += static_cast<std::uint32_t>(moved);
      continue;
    }
    if (moved < 0 && errno == EINTR)
      continue;
    if (moved < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
      return false;
    // A raw terminal answers "nothing there" with 0, as it answers a hang-up.
    if (reading && moved == 0 && hasHungUp()) {
      // A read that returns 0 sets no `errno`, and the callers take their reason from there.
      errno = EIO;
      return false;
    }
    break;
  }
  return true;
}

void FdDevice::progress(Transfer& transfer, bool reading) {
  if (!transfer.pending)
    return;
  if (hungUp_)
    finish(transfer, EIO);
  else if (!moveBytes(transfer, reading))
    finish(transfer, errno);
  else if (transfer.done == transfer.length)
    finish(transfer, 0);
}

void FdDevice::finish(Transfer& transfer, int error) {
  // `record` and `done` stay, so that the outcome can still be found and collected. The buffer
  // pointer goes, since the caller may release the buffer once the transfer has ended.
  transfer.pending = false;
  transfer.data = nullptr;
  transfer.error = error;
  // Another thread may be waiting for this very transfer.
  wakeWaiters();
}

bool FdDevice::collect(Transfer& transfer, std::uint32_t& count) {
  // Set on failure as well, so a cancelled transfer still tells how many bytes moved. Clearing the
  // record frees the slot, and collecting the same record again fails with EINVAL.
  count = transfer.done;
  int error = transfer.error;
  transfer = Transfer{};
  if (error != 0) {
    setLastError(error);
    return false;
  }
  return true;
}

// Records live on their callers' stacks, so a new one may have the address of an old one
// that completed and was never collected; that old outcome must not answer for the new one.
void FdDevice::forgetCompleted(const Overlapped* record) {
  for (Transfer* transfer : {&read_, &write_}) {
    if (transfer->record == record && !transfer->pending)
      *transfer = Transfer{};
  }
  if (eventWait_.record == record && !eventWait_.pending)
    eventWait_ = EventWait{};
}

// Probes with a time-out of 0, so it never sleeps. A hang-up once seen is remembered, and later
// calls skip the probe.
bool FdDevice::hasHungUp() {
  if (!hungUp_) {
    pollfd probe{readFd_, POLLIN, 0};
    if (::poll(&probe, 1, 0) > 0 && (probe.revents & HangUpEvents))
      hungUp_ = true;
  }
  return hungUp_;
}

std::uint32_t FdDevice::waitForTransfers(std::uint32_t timeoutMs) {
  std::unique_lock lock(mutex_);
  if (!checkOpen())
    return WaitFailed;
  return driveUntil(lock, timeoutMs, [this](PollWish& wish) { return transfersDone(wish); });
}

// Moves both directions before testing either, and asks to be polled only for what is still
// pending. With nothing pending it is done at the first look.
bool FdDevice::transfersDone(PollWish& wish) {
  progress(read_, true);
  progress(write_, false);
  if (read_.pending)
    wish.readEvents = POLLIN;
  if (write_.pending)
    wish.writeEvents = POLLOUT;
  return !read_.pending && !write_.pending;
}

bool FdDevice::getOverlappedResult(Overlapped& overlapped, std::uint32_t& count, bool wait) {
  std::unique_lock lock(mutex_);
  if (!checkOpen())
    return false;
  if (eventWait_.record == &overlapped) {
    if (eventWait_.pending && !wait) {
      setLastError(ErrorIoPending);
      return false;
    }
    // An event wait that has already completed passes at the first look, without sleeping.
    auto done = [this](PollWish& wish) { return eventWaitDone(wish); };
    if (driveUntil(lock, Infinite, done) == WaitFailed)
      return false;
    eventWait_ = EventWait{};
    return true;
  }
  Transfer* transfer = read_.record == &overlapped    ? &read_
                       : write_.record == &overlapped ? &write_
                                                      : nullptr;
  if (!transfer) {
    setLastError(EINVAL);
    return false;
  }
  const bool reading = transfer == &read_;
  // Nothing moves in the background, so this step is what lets a caller that asks repeatedly with
  // `wait` false ever see its transfer finish.
  progress(*transfer, reading);
  if (transfer->pending && !wait) {
    setLastError(ErrorIoPending);
    return false;
  }
  std::uint32_t result = driveUntil(lock, Infinite, [&](PollWish& wish) {
    progress(*transfer, reading);
    (reading ? wish.readEvents : wish.writeEvents) = reading ? POLLIN : POLLOUT;
    return !transfer->pending;
  });
  return result != WaitFailed && collect(*transfer, count);
}

bool FdDevice::clearCommError(std::uint32_t& errors, ComStat* status) {
  std::lock_guard lock(mutex_);
  errors = 0;
  if (!checkOpen())
    return false;
  if (!lineErrors(errors)) {
    setLastError(errno);
    return false;
  }
  if (!status)
    return true;
  int waiting = 0;
  std::uint32_t queued = 0;
  if (::ioctl(readFd_, FIONREAD, &waiting) != 0 || !kernelOutQueue(queued)) {
    setLastError(errno);
    return false;
  }
  status->cbInQue = static_cast<std::uint32_t>(waiting);
  // Bytes the kernel has not yet accepted count as queued too. With 60 of 100 bytes handed over
  // and 20 of those unsent, the result is 20 + 40 = 60.
  status->cbOutQue = queued + (write_.pending ? write_.length - write_.done : 0);
  return true;
}

bool FdDevice::setCommMask(std::uint32_t mask) {
  std::lock_guard lock(mutex_);
  if (!checkOpen())
    return false;
  // Serves the next wait. A pending one holds a copy of the old mask, so it is ended with no
  // events and not changed.
  commMask_ = mask;
  if (eventWait_.pending)
    completeEventWait(0);
  wakeWaiters();
  return true;
}

bool FdDevice::waitCommEvent(std::uint32_t& mask, Overlapped& overlapped,
                             const std::shared_ptr<Event>& event) {
  std::lock_guard lock(mutex_);
  if (!checkOpen())
    return false;
  if (eventWait_.pending) {
    setLastError(EINVAL);
    return false;
  }
  forgetCompleted(&overlapped);
  // Recorded as pending before the events are checked, because `completeEventWait` works on this
  // record. A wait that completes at once can thus be collected like any other.
  eventWait_ = EventWait{&overlapped, &mask, event, commMask_, true};
  if (std::uint32_t held = currentEvents(commMask_)) {
    completeEventWait(held);
    return true;
  }
  setLastError(ErrorIoPending);
  return false;
}

std::uint32_t FdDevice::awaitCommEvent(std::uint32_t timeoutMs) {
  std::unique_lock lock(mutex_);
  if (!checkOpen())
    return WaitFailed;
  return driveUntil(lock, timeoutMs, [this](PollWish& wish) { return eventWaitDone(wish); });
}

std::uint32_t FdDevice::awaitCommEventOf(const Event& event, std::uint32_t timeoutMs) {
  std::unique_lock lock(mutex_);
  if (!checkOpen())
    return WaitFailed;
  // The event is set, under this lock, when its wait completes; and a new wait begins only
  // after the old one completed. So while the event is unset, the pending wait is its own.
  return driveUntil(lock, timeoutMs,
                    [&](PollWish& wish) { return event.isSet() || eventWaitDone(wish); });
}

bool FdDevice::eventWaitDone(PollWish& wish) {
  if (!eventWait_.pending)
    return true;
  const std::uint32_t wanted = eventWait_.wanted;
  // The output can only become empty once the pending write has been handed to the kernel, so the
  // waiting thread pushes it on.
  if (wanted & EvTxEmpty)
    progress(write_, false);
  if (std::uint32_t held = currentEvents(wanted)) {
    completeEventWait(held);
    return true;
  }
  // A hung-up port polls as ready at once, for ever: the wait sleeps out its time-out instead.
  if (hungUp_)
    return false;
  if (wanted & EvRxChar)
    wish.readEvents = POLLIN;
  // POLLOUT helps only while bytes remain to be handed over. After that the kernel's queue has to
  // drain, which `poll` does not report, so the wait looks again at short steps.
  if ((wanted & EvTxEmpty) && write_.pending)
    wish.writeEvents = POLLOUT;
  else if (wanted & EvTxEmpty)
    wish.stepMs = OutQueueStepMs;
  return false;
}

std::uint32_t FdDevice::currentEvents(std::uint32_t wanted) {
  if (hungUp_)
    return 0;
  std::uint32_t held = 0;
  int waiting = 0;
  if ((wanted & EvRxChar) && ::ioctl(readFd_, FIONREAD, &waiting) == 0 && waiting > 0)
    held |= EvRxChar;
  std::uint32_t queued = 0;
  // An empty kernel queue is not enough while a write is pending, as the rest of its bytes are
  // still to come. A failed query counts as no event.
  if ((wanted & EvTxEmpty) && !write_.pending && kernelOutQueue(queued) && queued == 0)
    held |= EvTxEmpty;
  return held;
}

void FdDevice::completeEventWait(std::uint32_t mask) {
  *eventWait_.mask = mask;
  // The caller's mask has its value before the event is set, so a thread woken by the event can
  // read it. The pointer is dropped because that variable belongs to the caller.
  eventWait_.mask = nullptr;
  eventWait_.pending = false;
  std::shared_ptr<Event> event = std::move(eventWait_.event);
  event->unbind();
  event->set();
  wakeWaiters();
}

void FdDevice::wakeWaiters() {
  const std::uint64_t one = 1;
  // The eventfd stays readable until it is drained, so a wake-up sent just before its owner enters
  // `poll` still ends that `poll`.
  for (int waker : waiters_) {
    // A full counter already wakes its waiter, so a failed write loses nothing.
    [[maybe_unused]] ssize_t written = ::write(waker, &one, sizeof one);
  }
}

// Looks, sleeps and looks again until `look` returns true, the time runs out or the port closes.
// `look` runs under the lock and before the deadline is checked, so a time-out of 0 still gets one
// look.
std::uint32_t FdDevice::driveUntil(std::unique_lock<std::mutex>& lock, std::uint32_t timeoutMs,
                                   const std::function<bool(PollWish&)>& look) {
  std::optional<SteadyClock::time_point> deadline;
  // Fixed once, so that early wake-ups do not prolong the wait.
  if (timeoutMs != Infinite)
    deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    if (closed_) {
      setLastError(EBADF);
      return WaitFailed;
    }
    PollWish wish;
    if (look(wish))
      return WaitObject0;
    int waitMs = -1;
    if (deadline) {
      // Rounded up: with 0.4 ms left the poll gets 1 ms, where 0 would make the loop spin until
      // the deadline.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - SteadyClock::now());
      if (left.count() <= 0)
        return WaitTimeout;
      // A 32-bit time-out may exceed what `poll` takes as an int. The cap, 2^30 ms or about 12
      // days, only makes a longer wait go round the loop again.
      waitMs = static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30));
    }
    // The shorter time wins: with a step of 3, 100 ms left gives 3, 2 ms left gives 2, and no
    // limit gives 3.
    if (wish.stepMs >= 0 && (waitMs < 0 || wish.stepMs < waitMs))
      waitMs = wish.stepMs;
    pollOnce(lock, wish, waitMs);
  }
}

void FdDevice::pollOnce(std::unique_lock<std::mutex>& lock, const PollWish& wish, int timeoutMs) {
  // Registered under the same hold of the lock as the look before it, so a change made after the
  // unlock finds this waker in `waiters_`.
  int waker = takeWaker();
  pollfd fds[3];
  nfds_t count = 0;
  if (waker >= 0)
    fds[count++] = pollfd{waker, POLLIN, 0};
  else if (timeoutMs < 0 || timeoutMs > OutQueueStepMs)
    timeoutMs = OutQueueStepMs;  // nothing can wake us early: look again soon
  // Device entries start at 1 behind a waker and at 0 without one; the check after the poll must
  // skip the waker.
  const nfds_t firstDevice = count;
  // After a hang-up the device is left out, as it would end each poll at once; only the waker and
  // the time-out remain.
  if (!hungUp_ && readFd_ == writeFd_ && (wish.readEvents | wish.writeEvents)) {
    fds[count++] = pollfd{readFd_, static_cast<short>(wish.readEvents | wish.writeEvents), 0};
  } else if (!hungUp_) {
    if (wish.readEvents)
      fds[count++] = pollfd{readFd_, wish.readEvents, 0};
    if (wish.writeEvents)
      fds[count++] = pollfd{writeFd_, wish.writeEvents, 0};
  }
  // Counted before the lock is released, so that `close` keeps the descriptors open until this
  // thread is back.
  ++pollers_;
  lock.unlock();
  ::poll(fds, count, timeoutMs);
  lock.lock();
  for (nfds_t i = firstDevice; i < count; ++i) {
    // Only the read side marks the port as hung up; trouble on a separate write descriptor shows
    // when a write fails.
    if ((fds[i].revents & HangUpEvents) && fds[i].fd == readFd_)
      hungUp_ = true;
  }
  returnWaker(waker);
  // The last thread to leave lets `close` go on. Its waker is among the spare ones by then, so
  // `closeDescriptors` closes it too.
  if (--pollers_ == 0 && closed_)
    pollersLeft_.notify_all();
}

// Each waiting thread polls an eventfd of its own: a shared one would be drained by the first
// waiter to wake, and another could then sleep through the wake-up meant for it too.
int FdDevice::takeWaker() {
  int waker = -1;
  if (!spareWakers_.empty()) {
    waker = spareWakers_.back();
    spareWakers_.pop_back();
  } else {
    // Non-blocking, because `returnWaker` reads it under the lock even when nobody woke it. On
    // failure the result is -1, and `pollOnce` falls back to short sleeps.
    waker = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  }
  if (waker >= 0)
    waiters_.push_back(waker);
  return waker;
}

void FdDevice::returnWaker(int waker) {
  if (waker < 0)
    return;
  std::uint64_t drained = 0;
  // Drained before reuse, or the next thread to take it would be woken by an old signal.
  [[maybe_unused]] ssize_t got = ::read(waker, &drained, sizeof drained);
  waiters_.erase(std::find(waiters_.begin(), waiters_.end(), waker));
  spareWakers_.push_back(waker);
}

}  // namespace quillet::os
