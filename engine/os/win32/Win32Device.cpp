// Win32Device: opening a port, its transfers, queues, settings and lines.
#include "engine/os/Comm_p.h"
#include "engine/os/win32/Win32Device_p.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

#include "engine/os/ErrorKinds.h"
#include "engine/os/Host_p.h"
#include "engine/os/win32/Utf16_p.h"

namespace quillet::os::win32 {

namespace {

static_assert(sizeof(DCB) == sizeof(Dcb), "the layer's block is the system's");

using SteadyClock = std::chrono::steady_clock;

DWORD msUntil(SteadyClock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
  return static_cast<DWORD>(std::clamp<std::int64_t>(left.count(), 0, INFINITE - 1));
}

// What bounds a flush: a timer that cancels the flushing thread's synchronous I/O once the time
// is up, and again every few milliseconds, in case the flush had not begun at the first.
struct FlushBound {
  static constexpr DWORD AgainMs = 10;

  HANDLE thread;
  std::atomic<bool> fired{false};

  static void CALLBACK end(PVOID context, BOOLEAN /*timedOut*/) {
    auto* bound = static_cast<FlushBound*>(context);
    bound->fired = true;
    comm().CancelSynchronousIo(bound->thread);
  }
};

// The driver's flush of `port` on the calling thread (`self`), given up after `ms` with the
// last error WaitTimeout.
bool flushWithin(HANDLE port, HANDLE self, DWORD ms) {
  FlushBound bound{self};
  HANDLE timer = nullptr;
  if (ms != INFINITE && !::CreateTimerQueueTimer(&timer, nullptr, FlushBound::end, &bound, ms,
                                                 FlushBound::AgainMs, WT_EXECUTEINTIMERTHREAD))
    return failWithSystemError();
  const BOOL flushed = comm().FlushFileBuffers(port);
  const DWORD error = ::GetLastError();
  // Waits for a callback that runs, so that none touches `bound` after this.
  if (timer)
    ::DeleteTimerQueueTimer(nullptr, timer, INVALID_HANDLE_VALUE);
  if (flushed)
    return true;
  setLastError(bound.fired ? static_cast<int>(WaitTimeout) : static_cast<int>(error));
  return false;
}

}  // namespace

bool Win32Device::passOn(const std::function<BOOL()>& call) {
  std::lock_guard lock(mutex_);
  if (!open_.check())
    return false;
  return call() || failWithSystemError();
}

bool Win32Device::failWith(DWORD error) {
  noteGone(error);
  setLastError(static_cast<int>(error));
  return false;
}

void Win32Device::noteGone(DWORD error) {
  // A cancel says that the device has gone only where nobody asked for one, which the caller
  // of the cancelled operation knows, and this layer does not.
  if (gone() || error == ERROR_OPERATION_ABORTED ||
      classifyError(static_cast<int>(error)) != ErrorKind::DeviceGone)
    return;
  goneError_ = error;
  wakeSleepers();
}

bool Win32Device::close() {
  std::unique_lock lock(mutex_);
  if (!open_.close())
    return false;
  // A flush in progress uses the handle until it returns: it is ended (again, in case it had
  // not begun yet), and the handle closed once it has.
  while (!flushers_.empty()) {
    for (HANDLE flusher : flushers_)
      comm().CancelSynchronousIo(flusher);
    lock.unlock();
    ::Sleep(1);
    lock.lock();
  }
  comm().CancelIoEx(port_, nullptr);
  // However long the driver takes to end them: until it has, their records and buffers are
  // still the driver's.
  for (Operation* operation : {&read_, &write_, &driverWait_}) {
    if (operation->inFlight())
      ::WaitForSingleObject(operation->done, INFINITE);
  }
  ahead_.stop(port_);
  eventWaits_.completeAll(0);
  bool closed = comm().CloseHandle(port_) || failWithSystemError();
  // Threads still waiting for an operation look again and find the port closed.
  for (Operation* operation : {&read_, &write_, &driverWait_})
    ::SetEvent(operation->done);
  wakeSleepers();
  if (driverWaiter_)
    ::CloseHandle(driverWaiter_);
  driverWaiter_ = nullptr;
  return closed;
}

bool Win32Device::setCommTimeouts(const CommTimeouts& timeouts) {
  COMMTIMEOUTS system{timeouts.ReadIntervalTimeout, timeouts.ReadTotalTimeoutMultiplier,
                      timeouts.ReadTotalTimeoutConstant, timeouts.WriteTotalTimeoutMultiplier,
                      timeouts.WriteTotalTimeoutConstant};
  std::lock_guard lock(mutex_);
  if (!open_.check())
    return false;
  if (!comm().SetCommTimeouts(port_, &system))
    return failWithSystemError();
  callerTimeouts_ = system;
  aheadTimeouts_ = nullptr;
  return true;
}

bool Win32Device::useTimeouts(bool ahead) {
  const DWORD* wantedAhead = ahead ? ahead_.readTimeouts() : nullptr;
  if (aheadTimeouts_ == wantedAhead)
    return true;
  if (!callerTimeouts_) {
    COMMTIMEOUTS own{};
    if (!comm().GetCommTimeouts(port_, &own))
      return false;
    callerTimeouts_ = own;
  }
  COMMTIMEOUTS wanted = *callerTimeouts_;
  if (wantedAhead) {
    wanted.ReadIntervalTimeout = wantedAhead[0];
    wanted.ReadTotalTimeoutMultiplier = wantedAhead[1];
    wanted.ReadTotalTimeoutConstant = wantedAhead[2];
  }
  if (!comm().SetCommTimeouts(port_, &wanted))
    return false;
  aheadTimeouts_ = wantedAhead;
  return true;
}

bool Win32Device::getCommState(Dcb& dcb) {
  DCB settings{};
  settings.DCBlength = sizeof settings;
  bool done = passOn([&] { return comm().GetCommState(port_, &settings); });
  if (done)
    dcb = std::bit_cast<Dcb>(settings);
  return done;
}

bool Win32Device::purgeComm(std::uint32_t flags) {
  std::lock_guard lock(mutex_);
  if (!open_.check())
    return false;
  bool done = comm().PurgeComm(port_, flags) || failWithSystemError();
  // Not every driver ends the transfers it was told to abort (Wine's does not); those end here.
  if (flags & PurgeTxAbort)
    end(write_);
  if (flags & PurgeRxAbort)
    end(read_);
  if (flags & PurgeRxClear) {
    ahead_.stop(port_);
    ahead_.clear();
  }
  if (flags & (PurgeTxAbort | PurgeTxClear))
    ++outputPurges_;
  // An output that the purge emptied signals nothing of itself: the waits look again.
  wakeSleepers();
  return done;
}

void Win32Device::end(Operation& operation) {
  if (!operation.inFlight())
    return;
  if (::WaitForSingleObject(operation.done, 0) == WAIT_OBJECT_0 || !operation.inFlight())
    return;
  comm().CancelIoEx(port_, &operation.system);
  // However long the driver takes: until it has ended the operation, the record and the
  // caller's buffer are still the driver's, and bytes it moved are still to be counted.
  ::WaitForSingleObject(operation.done, INFINITE);
}

// The queue counts, for the layer's own use: the error flags are kept for the caller.
bool Win32Device::queues(COMSTAT& status) {
  DWORD errors = 0;
  if (comm().ClearCommError(port_, &errors, &status)) {
    hold(errors);
  } else {
    const DWORD error = ::GetLastError();
    noteGone(error);
    // Bytes read ahead before the device went were received: the counts hand them out first.
    if (!gone() || ahead_.held() == 0)
      return failWith(error);
    status = COMSTAT{};
  }
  ahead_.settle(port_);
  noteGone(ahead_.failedWith());
  status.cbInQue += ahead_.held();
  return true;
}

bool Win32Device::driverHolds(std::uint32_t length) {
  DWORD errors = 0;
  COMSTAT status{};
  if (!comm().ClearCommError(port_, &errors, &status))
    return false;
  hold(errors);
  return status.cbInQue >= length;
}

// The driver keeps flags, not counts: each look that finds a flag raised counts one, at least
// as many as there were errors since the look before. Every look goes through here.
void Win32Device::hold(DWORD errors) {
  heldErrors_ |= errors;
  counted_.overrun += (errors & CE_OVERRUN) ? 1 : 0;
  counted_.bufferOverrun += (errors & CE_RXOVER) ? 1 : 0;
  counted_.parity += (errors & CE_RXPARITY) ? 1 : 0;
  counted_.framing += (errors & CE_FRAME) ? 1 : 0;
  counted_.breaks += (errors & CE_BREAK) ? 1 : 0;
}

bool Win32Device::getLineErrorCounts(LineErrorCounts& counts) {
  std::lock_guard lock(mutex_);
  COMSTAT status{};
  if (!open_.check() || !queues(status))
    return false;
  counts = counted_;
  return true;
}

bool Win32Device::queuedOutput(std::uint32_t& bytes) {
  COMSTAT status{};
  if (!queues(status))
    return false;
  bytes = status.cbOutQue;
  return true;
}

bool Win32Device::flushFileBuffers(std::uint32_t timeoutMs) {
  std::unique_lock lock(mutex_);
  if (!open_.check())
    return false;
  if (gone())
    return failWith(goneError_);
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
  const std::uint64_t purgesBefore = outputPurges_;
  bool queryFailed = false;
  std::uint32_t result = waitUntil(lock, timeoutMs, [&](WaitWish& wish) {
    if (outputPurges_ != purgesBefore)
      return true;
    if (write_.inFlight()) {
      wish.event = write_.done;
      return false;
    }
    std::uint32_t queued = 0;
    if (!queuedOutput(queued)) {
      queryFailed = true;
      return true;
    }
    wish.stepMs = QueueStepMs;
    return queued == 0;
  });
  if (result == WaitFailed || queryFailed)
    return false;
  if (result == WaitTimeout) {
    setLastError(static_cast<int>(WaitTimeout));
    return false;
  }
  if (outputPurges_ != purgesBefore) {
    setLastError(ErrorOperationAborted);
    return false;
  }
  // The queue is empty: what is left is the last bytes in the hardware, which may still take
  // the driver a while (held off by the line), within what is left of the time.
  const DWORD leftMs = timeoutMs == Infinite ? INFINITE : msUntil(deadline);
  return leftMs > 0 && flushUnlocked(lock, leftMs);
}

// The driver's flush blocks its caller, so it runs without the lock: the port's other calls go
// on meanwhile, and a close ends it.
bool Win32Device::flushUnlocked(std::unique_lock<std::mutex>& lock, DWORD leftMs) {
  HANDLE self = ::OpenThread(THREAD_TERMINATE | THREAD_QUERY_LIMITED_INFORMATION, FALSE,
                             ::GetCurrentThreadId());
  if (!self)
    return failWithSystemError();
  flushers_.push_back(self);
  lock.unlock();
  const bool flushed = flushWithin(port_, self, leftMs);
  const int error = getLastError();
  lock.lock();
  flushers_.erase(std::find(flushers_.begin(), flushers_.end(), self));
  ::CloseHandle(self);
  if (!flushed)
    setLastError(error);
  return flushed;
}

bool Win32Device::prepare(Operation& operation, const Overlapped& record) {
  if (operation.inFlight()) {
    setLastError(host::ErrorBusy);
    return false;
  }
  forgetCompleted(&record);
  operation.restart();
  return true;
}

// Records live on their callers' stacks, so a new one may have the address of an old one
// that completed and was never collected; that old outcome must not answer for the new one.
void Win32Device::forgetCompleted(const Overlapped* record) {
  for (Operation* operation : {&read_, &write_}) {
    if (operation->record == record && !operation->inFlight())
      operation->record = nullptr;
  }
  eventWaits_.forgetCompleted(record);
}

bool Win32Device::started(Operation& operation, const Overlapped& record, BOOL done, DWORD moved,
                          std::uint32_t& count) {
  DWORD error = done ? ERROR_SUCCESS : ::GetLastError();
  // The bytes read ahead are the caller's whatever the driver answers now: they complete the
  // read, and the failure shows at the next.
  if (!done && error != ERROR_IO_PENDING && operation.prefix > 0) {
    noteGone(error);
    done = TRUE;
    moved = 0;
  }
  count = done ? moved + operation.prefix : 0;
  if (done || error == ERROR_IO_PENDING)
    operation.record = &record;
  if (done)
    return true;
  if (error == ERROR_IO_PENDING) {
    setLastError(ErrorIoPending);
    return false;
  }
  return failWith(error);
}

bool Win32Device::readFile(void* buffer, std::uint32_t length, std::uint32_t& count,
                           Overlapped& overlapped) {
  std::lock_guard lock(mutex_);
  if (!open_.check() || !prepare(read_, overlapped))
    return false;
  // The bytes read ahead come first; no read ahead may run beside this one and overtake it.
  ahead_.stop(port_);
  noteGone(ahead_.failedWith());
  if (gone() && ahead_.held() == 0)
    return failWith(goneError_);
  // A device that has gone gives nothing beyond them.
  const std::uint32_t rest = gone() ? 0 : length - std::min(length, ahead_.held());
  // A rest that may have to wait waits as the caller's time-outs say. One that has all come in
  // completes at once under any time-outs; under the read-ahead's, Wine reads it at once
  // instead of queuing the read with its server, and no switch of time-outs is needed between
  // such reads and the read ahead.
  if (rest > 0 && !useTimeouts(driverHolds(rest)))
    return started(read_, overlapped, FALSE, 0, count);
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  read_.prefix = ahead_.take(bytes, length);
  DWORD moved = 0;
  // A read that the held bytes fill is complete without the system.
  BOOL done = rest == 0 && read_.prefix > 0
                  ? TRUE
                  : comm().ReadFile(port_, bytes + read_.prefix, rest, &moved, &read_.system);
  return started(read_, overlapped, done, moved, count);
}

bool Win32Device::writeFile(const void* buffer, std::uint32_t length, std::uint32_t& count,
                            Overlapped& overlapped) {
  std::lock_guard lock(mutex_);
  if (!open_.check() || !prepare(write_, overlapped))
    return false;
  if (gone())
    return failWith(goneError_);
  DWORD moved = 0;
  BOOL done = comm().WriteFile(port_, buffer, length, &moved, &write_.system);
  return started(write_, overlapped, done, moved, count);
}

std::uint32_t Win32Device::waitForTransfers(std::uint32_t timeoutMs) {
  std::unique_lock lock(mutex_);
  if (!open_.check())
    return WaitFailed;
  return waitUntil(lock, timeoutMs, [this](WaitWish& wish) {
    Operation* running = read_.inFlight() ? &read_ : write_.inFlight() ? &write_ : nullptr;
    if (running)
      wish.event = running->done;
    return running == nullptr;
  });
}

bool Win32Device::collect(Operation& operation, std::uint32_t& count) {
  DWORD moved = 0;
  BOOL done = comm().GetOverlappedResult(port_, &operation.system, &moved, FALSE);
  DWORD error = ::GetLastError();
  operation.record = nullptr;
  count = moved + operation.prefix;
  if (done)
    return true;
  noteGone(error);
  // As where the read began: bytes read ahead complete a read that the device's loss ended.
  if (gone() && operation.prefix > 0)
    return true;
  setLastError(static_cast<int>(error));
  return false;
}

bool Win32Device::getOverlappedResult(Overlapped& overlapped, std::uint32_t& count, bool wait) {
  std::unique_lock lock(mutex_);
  if (!open_.check())
    return false;
  if (EventWaits::Wait* eventWait = eventWaits_.withRecord(&overlapped))
    return collectEventWait(lock, *eventWait, wait);
  Operation* operation = read_.record == &overlapped    ? &read_
                         : write_.record == &overlapped ? &write_
                                                        : nullptr;
  if (!operation) {
    setLastError(host::ErrorInvalidArgument);
    return false;
  }
  if (operation->inFlight() && !wait) {
    setLastError(ErrorIoPending);
    return false;
  }
  std::uint32_t result = waitUntil(lock, Infinite, [operation](WaitWish& wish) {
    wish.event = operation->done;
    return !operation->inFlight();
  });
  return result != WaitFailed && collect(*operation, count);
}

bool Win32Device::clearCommError(std::uint32_t& errors, ComStat* status) {
  std::lock_guard lock(mutex_);
  errors = 0;
  if (!open_.check())
    return false;
  COMSTAT counts{};
  if (!queues(counts))
    return false;
  errors = heldErrors_;
  heldErrors_ = 0;
  if (status)
    *status = ComStat{counts.cbInQue, counts.cbOutQue};
  return true;
}

std::uint32_t Win32Device::waitUntil(std::unique_lock<std::mutex>& lock, std::uint32_t timeoutMs,
                                     const std::function<bool(WaitWish&)>& look) {
  std::optional<SteadyClock::time_point> deadline;
  if (timeoutMs != Infinite)
    deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    if (!open_.check())
      return WaitFailed;
    WaitWish wish;
    if (look(wish))
      return WaitObject0;
    DWORD waitMs = deadline ? msUntil(*deadline) : INFINITE;
    if (waitMs == 0)
      return WaitTimeout;
    waitMs = std::min(waitMs, wish.stepMs);
    // Taken under the lock, so that a thread that ends this wait meanwhile wakes it.
    Sleepers::Sleeper& sleeper = sleepers_.take();
    lock.unlock();
    sleeper.sleep(wish.event, wish.wake, waitMs);
    lock.lock();
    sleepers_.give(sleeper);
  }
}

namespace {

// The device-namespace path for a port name, or nothing for a name that could reach a file.
std::optional<std::string> devicePathFor(const std::string& name) {
  std::string device = name;
  for (const char* prefix : {"\\\\.\\", "\\\\?\\"}) {
    if (name.starts_with(prefix))
      device = name.substr(4);
  }
  if (device.empty() || device.find_first_of("\\/:") != std::string::npos)
    return std::nullopt;
  return "\\\\.\\" + device;
}

}  // namespace

void Win32Device::wakeSleepers() {
  sleepers_.wakeAll();
}

bool failWithSystemError() {
  setLastError(static_cast<int>(::GetLastError()));
  return false;
}

std::shared_ptr<Device> openDevice(const std::string& name) {
  std::optional<std::string> device = devicePathFor(name);
  std::wstring path = device ? wide(*device) : std::wstring{};
  if (path.empty()) {
    setLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  HANDLE port = comm().CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (port == INVALID_HANDLE_VALUE) {
    failWithSystemError();
    return nullptr;
  }
  DCB probe{};
  probe.DCBlength = sizeof probe;
  if (comm().GetFileType(port) != FILE_TYPE_CHAR || !comm().GetCommState(port, &probe)) {
    comm().CloseHandle(port);
    setLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  return std::make_shared<Win32Device>(port);
}

}  // namespace quillet::os::win32
