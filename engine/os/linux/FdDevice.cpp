// The calls of an idle wait are marked hot: the linker keeps hot code together, and the first
// wait after a sleep, when nothing is cached, then finds it in a few pages.
#include "engine/os/linux/FdDevice_p.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include "engine/os/Comm_p.h"
#include "engine/os/OpenState_p.h"
#include "engine/os/linux/LineSettings_p.h"

namespace quillet::os {

namespace {

constexpr short HangUpEvents = POLLHUP | POLLERR | POLLNVAL;

bool mayRetry(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

}  // namespace

FdDevice::FdDevice(int readFd, int writeFd, Descriptor kind)
    : readFd_(readFd), writeFd_(writeFd), kind_(kind) {}

FdDevice::~FdDevice() {
  if (!open_.isClosed())
    closeDescriptors();
}

[[gnu::hot]] bool FdDevice::checkOpen() {
  drained_.reset();
  return open_.check();
}

bool FdDevice::close() {
  std::unique_lock lock(mutex_);
  drained_.reset();
  if (!open_.close())
    return false;
  endPending(read_, write_, eventWaits_);
  waits_.wakeAll();
  // A waiter may still be polling the descriptors; they are closed only once it has left, so
  // that a reused descriptor number can never reach its poll.
  waits_.awaitNone(lock);
  release();
  closeDescriptors();
  return true;
}

void FdDevice::closeDescriptors() {
  ::close(readFd_);
  if (writeFd_ != readFd_)
    ::close(writeFd_);
}

bool FdDevice::setupComm(std::uint32_t inQueue, std::uint32_t outQueue) {
  std::lock_guard lock(mutex_);
  if (!checkOpen())
    return false;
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

bool FdDevice::getLineErrorCounts(LineErrorCounts& counts) {
  return lineCall([&] { return lineErrorCounts(counts); });
}

bool FdDevice::lineErrorCounts(LineErrorCounts& counts) {
  counts = {};
  errno = ErrorNotSupported;
  return false;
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
  int error = 0;
  auto keepFirstError = [&error](bool ok) {
    if (!ok && error == 0)
      error = errno;
  };
  // The abort takes back only the part of the write that the driver has not taken yet; what it
  // took is counted as written and goes out, unless the caller also clears the output.
  if ((flags & PurgeTxAbort) && write_.pending)
    finish(write_, ErrorOperationAborted);
  if ((flags & PurgeRxAbort) && read_.pending)
    finish(read_, ErrorOperationAborted);
  if (flags & PurgeTxClear)
    keepFirstError(discardOutput());
  if (flags & PurgeRxClear) {
    aheadStart_ = aheadEnd_ = 0;
    keepFirstError(discardInput());
  }
  if (flags & (PurgeTxAbort | PurgeTxClear))
    ++outputPurges_;
  waits_.wakeAll();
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
  std::uint32_t result = waits_.until(lock, timeoutMs, [&](PollWish& wish) {
    if (outputPurges_ != purgesBefore)
      return true;
    progress(write_, false);
    if (write_.pending) {
      wish.writeEvents = POLLOUT;
      return false;
    }
    std::uint32_t queued = 0;
    if (!outQueue(queued)) {
      queryError = errno;
      return true;
    }
    wish.stepMs = OutQueueStepMs;
    return queued == 0;
  });
  if (result == WaitFailed)
    return false;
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
  if (transfer.pending) {
    setLastError(EBUSY);
    return false;
  }
  forgetCompleted(&overlapped);
  transfer = Transfer{&overlapped, data, length, 0, true, 0};
  if (!moveBytes(transfer, reading)) {
    int error = errno;
    count = transfer.done;
    transfer = Transfer{};
    setLastError(error);
    return false;
  }
  if (transfer.done == length) {
    // Completed at once; the record stays collectable like that of a pending one.
    transfer.pending = false;
    transfer.data = nullptr;
    count = length;
    return true;
  }
  count = 0;
  setLastError(ErrorIoPending);
  return false;
}

bool FdDevice::moveBytes(Transfer& transfer, bool reading) {
  while (transfer.done < transfer.length) {
    std::uint8_t* at = transfer.data + transfer.done;
    std::size_t left = transfer.length - transfer.done;
    ssize_t moved = reading ? readInput(at, left) : writeSome(at, left);
    if (moved > 0) {
      transfer.done += static_cast<std::uint32_t>(moved);
      if (!reading)
        outputDrained_ = false;
      continue;
    }
    if (moved < 0 && errno == EINTR)
      continue;
    if (moved < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
      return false;
    // A raw terminal answers "nothing there" with 0, as it answers a hang-up.
    if (reading && moved == 0 && hasHungUp()) {
      errno = EIO;
      return false;
    }
    break;
  }
  return true;
}

// A read asks the kernel for at least `ReadAheadBytes`: while the caller takes in what it got,
// the kernel refills behind it, so a stream moves in large pieces. What the caller did not ask
// for waits here, first in line, and counts as received input.
ssize_t FdDevice::readInput(std::uint8_t* at, std::size_t left) {
  if (aheadStart_ == aheadEnd_ && left >= ReadAheadBytes)
    return readSome(at, left);
  if (aheadStart_ == aheadEnd_) {
    if (!ahead_)
      ahead_ = std::make_unique<std::uint8_t[]>(ReadAheadBytes);
    ssize_t got = readSome(ahead_.get(), ReadAheadBytes);
    if (got <= 0)
      return got;
    aheadStart_ = 0;
    aheadEnd_ = static_cast<std::size_t>(got);
  }
  const std::size_t taken = std::min(left, aheadEnd_ - aheadStart_);
  std::memcpy(at, ahead_.get() + aheadStart_, taken);
  aheadStart_ += taken;
  // A thread that waits for input polls the kernel, which no longer holds these bytes.
  if (aheadStart_ != aheadEnd_)
    waits_.wakeAll();
  return static_cast<ssize_t>(taken);
}

[[gnu::hot]] ssize_t FdDevice::readSome(std::uint8_t* at, std::size_t size) {
  const ssize_t got = ::read(readFd_, at, size);
  if (kind_ == Descriptor::Socket && (got == 0 || (got < 0 && !mayRetry(errno)))) {
    connectionEnded();
    errno = EIO;
  }
  return got;
}

ssize_t FdDevice::writeSome(const std::uint8_t* at, std::size_t size) {
  if (kind_ != Descriptor::Socket)
    return ::write(writeFd_, at, size);
  if (hungUp_) {
    errno = EIO;
    return -1;
  }
  const ssize_t sent = ::send(writeFd_, at, size, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent < 0 && !mayRetry(errno)) {
    connectionEnded();
    errno = EIO;
  }
  return sent;
}

// The peer learns at once that we are gone: nothing more is sent to it. What it sent before
// has been read, as its end comes after it.
void FdDevice::connectionEnded() {
  if (hungUp_)
    return;
  hungUp_ = true;
  ::shutdown(readFd_, SHUT_RDWR);
  waits_.wakeAll();
}

[[gnu::hot]] std::uint32_t FdDevice::aheadBytes() const {
  return static_cast<std::uint32_t>(aheadEnd_ - aheadStart_);
}

// A count with nothing read ahead moves what the kernel holds into the read-ahead: it costs the
// system call that the kernel's own count would, and the read that usually follows it is then
// served from memory. Once bytes wait there, the kernel's count is the cheaper look at the rest.
bool FdDevice::inQueue(std::uint32_t& bytes, bool drained) {
  int kernelBytes = 0;
  // A hung-up port answers the kernel's count with its error, which a read would hide as 0.
  bool all = !hungUp_ && ((drained && aheadBytes() > 0) ||
                          (countsByReading() && aheadBytes() == 0 && fillAhead()));
  // The read may itself have found that the connection ended.
  all = all && !hungUp_;
  if (!all && !kernelInQueue(kernelBytes))
    return false;
  bytes = aheadBytes() + static_cast<std::uint32_t>(kernelBytes);
  return true;
}

bool FdDevice::kernelInQueue(int& bytes) {
  if (kind_ == Descriptor::Socket && hungUp_) {
    errno = EIO;
    return false;
  }
  return ::ioctl(readFd_, FIONREAD, &bytes) == 0;
}

bool FdDevice::fillAhead() {
  if (aheadStart_ == aheadEnd_)
    aheadStart_ = aheadEnd_ = 0;
  const std::size_t room = ReadAheadBytes - aheadEnd_;
  if (room == 0)
    return false;
  if (!ahead_)
    ahead_ = std::make_unique<std::uint8_t[]>(ReadAheadBytes);
  ssize_t got = 0;
  do {
    got = readSome(ahead_.get() + aheadEnd_, room);
  } while (got < 0 && errno == EINTR);
  if (got > 0) {
    aheadEnd_ += static_cast<std::size_t>(got);
    // A thread that waits for input polls the kernel, which no longer holds these bytes.
    waits_.wakeAll();
  }
  // A raw terminal answers "nothing there" with 0.
  return (got >= 0 && static_cast<std::size_t>(got) < room) ||
         (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

bool FdDevice::inputLeft() {
  if (aheadBytes() == 0)
    fillAhead();
  return aheadBytes() > 0;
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
  transfer.end(error);
  // Another thread may be waiting for this very transfer.
  waits_.wakeAll();
}

void FdDevice::forgetCompleted(const Overlapped* record) {
  read_.forgetIfCompleted(record);
  write_.forgetIfCompleted(record);
  eventWaits_.forgetCompleted(record);
}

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
  return waits_.until(lock, timeoutMs, [this](PollWish& wish) { return transfersDone(wish); });
}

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
  auto byRecord = [&] { return eventWaits_.withRecord(&overlapped); };
  if (EventWaits::Wait* eventWait = byRecord()) {
    if (eventWait->pending && !wait) {
      setLastError(ErrorIoPending);
      return false;
    }
    if (eventWait->pending && awaitEventWait(lock, Infinite, byRecord) == WaitFailed)
      return false;
    const EventWaits::Wait* collected = byRecord();
    const bool occurred = collected && collected->occurred != 0;
    if (collected)
      eventWaits_.erase(collected);
    // A wait that a hung-up port ended without events failed: the port can have none any more.
    if (hungUp_ && !occurred) {
      setLastError(EIO);
      return false;
    }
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
  progress(*transfer, reading);
  if (transfer->pending && !wait) {
    setLastError(ErrorIoPending);
    return false;
  }
  std::uint32_t result = waits_.until(lock, Infinite, [&](PollWish& wish) {
    progress(*transfer, reading);
    (reading ? wish.readEvents : wish.writeEvents) = reading ? POLLIN : POLLOUT;
    return !transfer->pending;
  });
  return result != WaitFailed && transfer->collect(count);
}

[[gnu::hot]] bool FdDevice::clearCommError(std::uint32_t& errors, ComStat* status) {
  std::lock_guard lock(mutex_);
  const bool drained = takeDrained();
  errors = 0;
  if (!checkOpen())
    return false;
  // A thread inside an event wait counts the queues to decide whether to wait at all; its mask
  // asks for no line events, so the driver's counters stay for the next query to report.
  std::uint32_t waiting = 0;
  std::uint32_t queued = 0;
  const bool answered = ((status && eventWaits_.callerMask() != 0) || lineErrors(errors)) &&
                        (!status || (inQueue(waiting, drained) && outQueue(queued)));
  if (!answered) {
    const int error = errno;
    errors = 0;
    // A device that went (or no longer answers) after its input was taken in has still
    // received that input: the count hands it out first, and the failure shows once it is
    // taken. Nothing can wait for output on a line that is gone. A port whose queries fail is
    // looked at for a hang-up, so that the counts after it do not take the silence of a
    // terminal that hung up (its reads give 0, as an idle one's do) for an idle line.
    hasHungUp();
    if (!status || !inputLeft()) {
      setLastError(error);
      return false;
    }
    waiting = aheadBytes();
    queued = 0;
  }
  if (!status)
    return true;
  status->cbInQue = waiting;
  status->cbOutQue = queued + (write_.pending ? write_.length - write_.done : 0);
  return true;
}

bool FdDevice::takeDrained() {
  const std::optional<Drained> drained = std::exchange(drained_, std::nullopt);
  return drained && drained->by == std::this_thread::get_id() &&
         std::chrono::steady_clock::now() - drained->at < DrainedFor;
}

// Only our own writes fill the terminal's output queue (it is ours alone), so once the kernel
// has reported it empty it stays empty until the next write.
bool FdDevice::outQueue(std::uint32_t& bytes) {
  bytes = 0;
  if (outputDrained_)
    return true;
  if (!kernelOutQueue(bytes))
    return false;
  outputDrained_ = bytes == 0;
  return true;
}

}  // namespace quillet::os
