#include "engine/os/Comm_p.h"
#include "engine/os/win32/Win32Device_p.h"

#include <windows.h>

#include <bit>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

#include "engine/os/Host_p.h"
#include "engine/os/win32/Operation_p.h"
#include "engine/os/win32/ReadAhead_p.h"

namespace quillet::os::win32 {

namespace {

static_assert(sizeof(DCB) == sizeof(Dcb), "the layer's block is the system's");

using SteadyClock = std::chrono::steady_clock;

// How long a driver may take to end an operation that a new mask, a purge or a close ended;
// one that is still running then is cancelled.
constexpr DWORD EndOperationMs = 100;
// How often a flush or a wait for output-empty looks at the output queue, which signals
// nothing when it runs empty.
constexpr DWORD QueueStepMs = 2;
// How often a wait of the layer's own that has nothing to wait for looks whether the port
// was closed.
constexpr DWORD IdleStepMs = 50;

// What a wait waits for before it looks at the port again.
struct WaitWish {
  HANDLE event = nullptr;
  DWORD stepMs = INFINITE;
};

bool failWithSystemError() {
  setLastError(static_cast<int>(::GetLastError()));
  return false;
}

class Win32Device final : public Device {
 public:
  explicit Win32Device(HANDLE port) : port_(port) {}
  ~Win32Device() override {
    if (!closed_)
      close();
  }
  Win32Device(const Win32Device&) = delete;
  Win32Device& operator=(const Win32Device&) = delete;

  bool close() override;
  bool setupComm(std::uint32_t inQueue, std::uint32_t outQueue) override {
    return passOn([&] { return ::SetupComm(port_, inQueue, outQueue); });
  }
  bool setCommTimeouts(const CommTimeouts& timeouts) override;
  bool getCommState(Dcb& dcb) override;
  bool setCommState(const Dcb& dcb) override {
    DCB settings = std::bit_cast<DCB>(dcb);
    return passOn([&] { return ::SetCommState(port_, &settings); });
  }
  bool purgeComm(std::uint32_t flags) override;
  bool flushFileBuffers(std::uint32_t timeoutMs) override;

  bool readFile(void* buffer, std::uint32_t length, std::uint32_t& count,
                Overlapped& overlapped) override;
  bool writeFile(const void* buffer, std::uint32_t length, std::uint32_t& count,
                 Overlapped& overlapped) override;
  std::uint32_t waitForTransfers(std::uint32_t timeoutMs) override;
  bool getOverlappedResult(Overlapped& overlapped, std::uint32_t& count, bool wait) override;

  bool clearCommError(std::uint32_t& errors, ComStat* status) override;
  bool setCommMask(std::uint32_t mask) override;
  bool waitCommEvent(std::uint32_t& mask, Overlapped& overlapped,
                     const std::shared_ptr<Event>& event) override;
  std::uint32_t awaitCommEvent(std::uint32_t timeoutMs) override {
    return awaitCommEventOf(nullptr, timeoutMs);
  }
  std::uint32_t awaitCommEventOf(const Event& event, std::uint32_t timeoutMs) override {
    return awaitCommEventOf(&event, timeoutMs);
  }

  bool getCommModemStatus(std::uint32_t& status) override {
    DWORD lines = 0;
    bool done = passOn([&] { return ::GetCommModemStatus(port_, &lines); });
    status = lines;
    return done;
  }
  bool escapeCommFunction(std::uint32_t function) override {
    return passOn([&] { return ::EscapeCommFunction(port_, function); });
  }
  bool setCommBreak() override {
    return passOn([&] { return ::SetCommBreak(port_); });
  }
  bool clearCommBreak() override {
    return passOn([&] { return ::ClearCommBreak(port_); });
  }

 private:
  bool checkOpen();
  // Runs one system call on the open port under the lock; its failure becomes the last error.
  bool passOn(const std::function<BOOL()>& call);
  bool prepare(Operation& operation, const Overlapped& record);
  bool started(Operation& operation, const Overlapped& record, BOOL done, DWORD moved,
               std::uint32_t& count);
  void forgetCompleted(const Overlapped* record);
  bool collect(Operation& operation, std::uint32_t& count);
  // Gives a driver that was told to end `operation` a moment, then cancels it.
  void end(Operation& operation);
  bool eventWaitPending() const { return callerMask_ != nullptr; }
  // Hands the outcome of the pending wait to its caller: the system's events, or `polled` for
  // a wait of the layer's own.
  void finishEventWait(std::uint32_t polled = 0);
  bool eventWaitOver(WaitWish& wish);
  bool cancelledByDriver();
  bool polledWaitOver(WaitWish& wish);
  std::uint32_t polledEvents(std::uint32_t wanted);
  bool queues(COMSTAT& status);
  bool queuedOutput(std::uint32_t& bytes);
  std::uint32_t awaitCommEventOf(const Event* event, std::uint32_t timeoutMs);

  // Waits, with the lock released, for what `look` asks until it reports the end (WaitObject0)
  // or `timeoutMs` runs out (WaitTimeout) or the port is closed (WaitFailed). `look` runs
  // under the lock.
  std::uint32_t waitUntil(std::unique_lock<std::mutex>& lock, std::uint32_t timeoutMs,
                          const std::function<bool(WaitWish&)>& look);

  std::mutex mutex_;
  HANDLE port_;
  bool closed_ = false;
  Operation read_;
  Operation write_;
  Operation eventWait_;
  // Where the system stores the events of the pending wait, and where the caller wants them.
  DWORD eventBits_ = 0;
  std::uint32_t commMask_ = 0;
  std::uint32_t waitedMask_ = 0;  // the mask when the pending wait began
  // False once the driver has shown that it cannot wait for events; waits are then the
  // layer's own (`polledWait_`), on the queues and a byte read ahead.
  bool driverWaits_ = true;
  bool polledWait_ = false;
  ReadAhead ahead_;
  std::uint32_t* callerMask_ = nullptr;
  std::shared_ptr<Event> eventObject_;
  // Error flags that a queue query of the layer's own cleared, kept for the caller's next look.
  std::uint32_t heldErrors_ = 0;
  // Counts purges of the output, so that a flush sees one that happened while it waited.
  std::uint64_t outputPurges_ = 0;
};

bool Win32Device::checkOpen() {
  if (closed_)
    setLastError(host::ErrorBadHandle);
  return !closed_;
}

bool Win32Device::passOn(const std::function<BOOL()>& call) {
  std::lock_guard lock(mutex_);
  if (!checkOpen())
    return false;
  return call() || failWithSystemError();
}

bool Win32Device::close() {
  std::lock_guard lock(mutex_);
  if (!checkOpen())
    return false;
  closed_ = true;
  ::CancelIoEx(port_, nullptr);
  for (Operation* operation : {&read_, &write_, &eventWait_}) {
    if (operation->inFlight())
      ::WaitForSingleObject(operation->done, EndOperationMs);
  }
  ahead_.stop(port_);
  if (eventWaitPending())
    finishEventWait();
  bool closed = ::CloseHandle(port_) || failWithSystemError();
  // Threads still waiting for an operation look again and find the port closed.
  for (Operation* operation : {&read_, &write_, &eventWait_})
    ::SetEvent(operation->done);
  return closed;
}

bool Win32Device::setCommTimeouts(const CommTimeouts& timeouts) {
  COMMTIMEOUTS system{timeouts.ReadIntervalTimeout, timeouts.ReadTotalTimeoutMultiplier,
                      timeouts.ReadTotalTimeoutConstant, timeouts.WriteTotalTimeoutMultiplier,
                      timeouts.WriteTotalTimeoutConstant};
  return passOn([&] { return ::SetCommTimeouts(port_, &system); });
}

bool Win32Device::getCommState(Dcb& dcb) {
  DCB settings{};
  settings.DCBlength = sizeof settings;
  bool done = passOn([&] { return ::GetCommState(port_, &settings); });
  if (done)
    dcb = std::bit_cast<Dcb>(settings);
  return done;
}

bool Win32Device::purgeComm(std::uint32_t flags) {
  std::lock_guard lock(mutex_);
  if (!checkOpen())
    return false;
  bool done = ::PurgeComm(port_, flags) || failWithSystemError();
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
  return done;
}

void Win32Device::end(Operation& operation) {
  if (!operation.inFlight())
    return;
  if (::WaitForSingleObject(operation.done, 0) == WAIT_OBJECT_0 || !operation.inFlight())
    return;
  ::CancelIoEx(port_, &operation.system);
  ::WaitForSingleObject(operation.done, EndOperationMs);
}

// The queue counts, for the layer's own use: the error flags are kept for the caller.
bool Win32Device::queues(COMSTAT& status) {
  DWORD errors = 0;
  if (!::ClearCommError(port_, &errors, &status))
    return failWithSystemError();
  heldErrors_ |= errors;
  ahead_.settle(port_);
  if (ahead_.holding())
    ++status.cbInQue;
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
  if (!checkOpen())
    return false;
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
  // The queue is empty: what is left is the last bytes in the hardware, which takes no time.
  return ::FlushFileBuffers(port_) || failWithSystemError();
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
  for (Operation* operation : {&read_, &write_, &eventWait_}) {
    if (operation->record == record && !operation->inFlight())
      operation->record = nullptr;
  }
}

bool Win32Device::started(Operation& operation, const Overlapped& record, BOOL done, DWORD moved,
                          std::uint32_t& count) {
  DWORD error = done ? ERROR_SUCCESS : ::GetLastError();
  count = done ? moved + operation.prefix : 0;
  if (done || error == ERROR_IO_PENDING)
    operation.record = &record;
  if (done)
    return true;
  setLastError(error == ERROR_IO_PENDING ? ErrorIoPending : static_cast<int>(error));
  return false;
}

bool Win32Device::readFile(void* buffer, std::uint32_t length, std::uint32_t& count,
                           Overlapped& overlapped) {
  std::lock_guard lock(mutex_);
  if (!checkOpen() || !prepare(read_, overlapped))
    return false;
  // The byte read ahead comes first; no read ahead may run beside this one and overtake it.
  ahead_.stop(port_);
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  if (length > 0 && ahead_.take(*bytes)) {
    read_.prefix = 1;
    ++bytes;
    --length;
  }
  DWORD moved = 0;
  // A read that the held byte fills is complete without the system.
  BOOL done = length == 0 && read_.prefix > 0
                  ? TRUE
                  : ::ReadFile(port_, bytes, length, &moved, &read_.system);
  return started(read_, overlapped, done, moved, count);
}

bool Win32Device::writeFile(const void* buffer, std::uint32_t length, std::uint32_t& count,
                            Overlapped& overlapped) {
  std::lock_guard lock(mutex_);
  if (!checkOpen() || !prepare(write_, overlapped))
    return false;
  DWORD moved = 0;
  BOOL done = ::WriteFile(port_, buffer, length, &moved, &write_.system);
  return started(write_, overlapped, done, moved, count);
}

std::uint32_t Win32Device::waitForTransfers(std::uint32_t timeoutMs) {
  std::unique_lock lock(mutex_);
  if (!checkOpen())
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
  BOOL done = ::GetOverlappedResult(port_, &operation.system, &moved, FALSE);
  DWORD error = ::GetLastError();
  operation.record = nullptr;
  count = moved + operation.prefix;
  if (!done)
    setLastError(static_cast<int>(error));
  return done;
}

bool Win32Device::getOverlappedResult(Overlapped& overlapped, std::uint32_t& count, bool wait) {
  std::unique_lock lock(mutex_);
  if (!checkOpen())
    return false;
  Operation* operation = nullptr;
  for (Operation* candidate : {&read_, &write_, &eventWait_}) {
    if (candidate->record == &overlapped)
      operation = candidate;
  }
  if (!operation) {
    setLastError(host::ErrorInvalidArgument);
    return false;
  }
  const bool running = operation == &eventWait_ ? eventWaitPending() : operation->inFlight();
  if (running && !wait) {
    setLastError(ErrorIoPending);
    return false;
  }
  std::uint32_t result = waitUntil(lock, Infinite, [this, operation](WaitWish& wish) {
    if (operation == &eventWait_)
      return eventWaitOver(wish);
    wish.event = operation->done;
    return !operation->inFlight();
  });
  if (result == WaitFailed)
    return false;
  if (operation != &eventWait_)
    return collect(*operation, count);
  operation->record = nullptr;
  return true;
}

bool Win32Device::clearCommError(std::uint32_t& errors, ComStat* status) {
  std::lock_guard lock(mutex_);
  errors = 0;
  if (!checkOpen())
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

bool Win32Device::setCommMask(std::uint32_t mask) {
  std::lock_guard lock(mutex_);
  if (!checkOpen())
    return false;
  // A driver that cannot wait has no use for the mask; the layer's own waits keep it.
  bool done = !driverWaits_ || ::SetCommMask(port_, mask) || failWithSystemError();
  commMask_ = mask;
  // A new mask ends the pending wait with no events.
  if (eventWaitPending()) {
    if (!polledWait_)
      end(eventWait_);
    finishEventWait();
  }
  return done;
}

bool Win32Device::waitCommEvent(std::uint32_t& mask, Overlapped& overlapped,
                                const std::shared_ptr<Event>& event) {
  std::lock_guard lock(mutex_);
  if (!checkOpen())
    return false;
  if (eventWaitPending() || eventWait_.inFlight()) {
    setLastError(host::ErrorInvalidArgument);
    return false;
  }
  forgetCompleted(&overlapped);
  eventWait_.restart();
  eventBits_ = 0;
  waitedMask_ = commMask_;
  polledWait_ = !driverWaits_;
  BOOL done = polledWait_ || ::WaitCommEvent(port_, &eventBits_, &eventWait_.system);
  DWORD error = done ? ERROR_SUCCESS : ::GetLastError();
  if (done || error == ERROR_IO_PENDING) {
    eventWait_.record = &overlapped;
    callerMask_ = &mask;
    eventObject_ = event;
  }
  if (polledWait_) {
    ahead_.rearm();
    WaitWish ignored;
    if (polledWaitOver(ignored))
      return true;
    error = ERROR_IO_PENDING;
  } else if (done) {
    finishEventWait();
    return true;
  }
  if (error != ERROR_IO_PENDING)
    event->unbind();
  setLastError(error == ERROR_IO_PENDING ? ErrorIoPending : static_cast<int>(error));
  return false;
}

void Win32Device::finishEventWait(std::uint32_t polled) {
  DWORD ignored = 0;
  if (!polledWait_ && ::GetOverlappedResult(port_, &eventWait_.system, &ignored, FALSE))
    polled = eventBits_;
  *callerMask_ = polled;
  callerMask_ = nullptr;
  polledWait_ = false;
  std::shared_ptr<Event> event = std::move(eventObject_);
  event->unbind();
  event->set();
}

std::uint32_t Win32Device::awaitCommEventOf(const Event* event, std::uint32_t timeoutMs) {
  std::unique_lock lock(mutex_);
  if (!checkOpen())
    return WaitFailed;
  return waitUntil(lock, timeoutMs, [&](WaitWish& wish) {
    // Once the caller's own wait has ended, the next wait is another caller's business.
    if (event && (event->isSet() || eventObject_.get() != event))
      return true;
    return eventWaitOver(wish);
  });
}

bool Win32Device::eventWaitOver(WaitWish& wish) {
  if (!eventWaitPending())
    return true;
  if (polledWait_)
    return polledWaitOver(wish);
  if (eventWait_.inFlight()) {
    wish.event = eventWait_.done;
    return false;
  }
  if (cancelledByDriver()) {
    driverWaits_ = false;
    polledWait_ = true;
    ahead_.rearm();
    return polledWaitOver(wish);
  }
  finishEventWait();
  return true;
}

// The layer ends a system wait only under the lock, and hands its outcome over at once; a
// cancelled wait found here was ended by the driver, which cannot wait for events.
bool Win32Device::cancelledByDriver() {
  DWORD ignored = 0;
  return !::GetOverlappedResult(port_, &eventWait_.system, &ignored, FALSE) &&
         ::GetLastError() == ERROR_OPERATION_ABORTED;
}

bool Win32Device::polledWaitOver(WaitWish& wish) {
  // Bytes already queued end the wait without a read ahead; only an empty queue needs one.
  std::uint32_t held = polledEvents(waitedMask_);
  if (!held && (waitedMask_ & EvRxChar)) {
    ahead_.start(port_);
    held = polledEvents(waitedMask_);
  }
  if (held) {
    finishEventWait(held);
    return true;
  }
  wish.stepMs = (waitedMask_ & EvTxEmpty) ? QueueStepMs : IdleStepMs;
  if (ahead_.running())
    wish.event = ahead_.completion();
  return false;
}

std::uint32_t Win32Device::polledEvents(std::uint32_t wanted) {
  COMSTAT status{};
  // A port whose queues cannot be read (it hung up) has no events: the wait sleeps out.
  if (!queues(status))
    return 0;
  std::uint32_t held = 0;
  // While a read ahead runs, the bytes coming in are its own: the wait ends when it completes,
  // and no later read has to cancel it.
  if ((wanted & EvRxChar) && status.cbInQue > 0 && !ahead_.running())
    held |= EvRxChar;
  if ((wanted & EvTxEmpty) && !write_.inFlight() && status.cbOutQue == 0)
    held |= EvTxEmpty;
  return held;
}

std::uint32_t Win32Device::waitUntil(std::unique_lock<std::mutex>& lock, std::uint32_t timeoutMs,
                                     const std::function<bool(WaitWish&)>& look) {
  std::optional<SteadyClock::time_point> deadline;
  if (timeoutMs != Infinite)
    deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    if (!checkOpen())
      return WaitFailed;
    WaitWish wish;
    if (look(wish))
      return WaitObject0;
    DWORD waitMs = INFINITE;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - SteadyClock::now());
      if (left.count() <= 0)
        return WaitTimeout;
      waitMs = static_cast<DWORD>(std::min<std::int64_t>(left.count(), INFINITE - 1));
    }
    waitMs = std::min(waitMs, wish.stepMs);
    lock.unlock();
    if (wish.event)
      ::WaitForSingleObject(wish.event, waitMs);
    else
      ::Sleep(waitMs);
    lock.lock();
  }
}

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

std::wstring wide(std::string_view text) {
  if (text.empty())
    return {};
  int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                     static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(std::max(length, 0)), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        result.data(), length);
  return result;
}

std::string narrow(std::wstring_view text) {
  if (text.empty())
    return {};
  int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                     nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(std::max(length, 0)), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                        length, nullptr, nullptr);
  return result;
}

std::shared_ptr<Device> openDevice(const std::string& name) {
  std::optional<std::string> device = devicePathFor(name);
  std::wstring path = device ? wide(*device) : std::wstring{};
  if (path.empty()) {
    setLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  HANDLE port = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
  if (port == INVALID_HANDLE_VALUE) {
    failWithSystemError();
    return nullptr;
  }
  DCB probe{};
  probe.DCBlength = sizeof probe;
  if (::GetFileType(port) != FILE_TYPE_CHAR || !::GetCommState(port, &probe)) {
    ::CloseHandle(port);
    setLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  return std::make_shared<Win32Device>(port);
}

}  // namespace quillet::os::win32
