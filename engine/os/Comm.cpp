// The handle table and the calls of engine/os/Comm_p.h that are not a backend's business: last
// error, events, clock, error texts and the choice of backend by name.
// The calls of an idle wait are marked hot: the linker keeps hot code together, and the first
// wait after a sleep, when nothing is cached, then finds it in a few pages.
#include "engine/os/Comm_p.h"

#include <algorithm>
#include <utility>
#include <variant>
#include <vector>

#include "engine/os/Device_p.h"
#include "engine/os/Host_p.h"

namespace quillet::os {

namespace {

thread_local int lastError = 0;

using Object = std::variant<std::shared_ptr<Device>, std::shared_ptr<Event>>;

// A port and the events of its waits are all a program holds at once, so the table is a short
// list: looking a handle up on every call costs a few comparisons.
class HandleTable {
 public:
  // Both lists are taken together, so that the calls of a wait find them side by side.
  HandleTable() {
    objects_.reserve(2 * SpareEvents);
    spareEvents_.reserve(SpareEvents);
  }

  Handle add(Object object) {
    std::lock_guard lock(mutex_);
    return addLocked(std::move(object));
  }

  // Every event wait makes an event and frees it after: a freed event that nothing else holds
  // any more waits here for the next one, so that a wait allocates nothing.
  Handle addEvent() {
    std::lock_guard lock(mutex_);
    if (spareEvents_.empty())
      return addLocked(std::make_shared<Event>());
    std::shared_ptr<Event> event = std::move(spareEvents_.back());
    spareEvents_.pop_back();
    event->clear();
    return addLocked(std::move(event));
  }

  // Takes the object out of the table; later calls on the handle fail.
  Object remove(Handle handle) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(objects_.begin(), objects_.end(),
                           [handle](const Entry& entry) { return entry.first == handle; });
    if (it == objects_.end())
      return {};
    Object object = std::move(it->second);
    objects_.erase(it);
    auto* event = std::get_if<std::shared_ptr<Event>>(&object);
    if (event && event->use_count() == 1 && spareEvents_.size() < SpareEvents)
      spareEvents_.push_back(*event);
    return object;
  }

  template <typename T>
  [[gnu::hot]] std::shared_ptr<T> find(Handle handle) {
    std::lock_guard lock(mutex_);
    return findLocked<T>(handle);
  }

  // Two objects under one look at the table, for a call that names two handles.
  template <typename T, typename U>
  std::pair<std::shared_ptr<T>, std::shared_ptr<U>> findPair(Handle first, Handle second) {
    std::lock_guard lock(mutex_);
    return {findLocked<T>(first), findLocked<U>(second)};
  }

 private:
  using Entry = std::pair<Handle, Object>;
  // As many as threads that wait at once on the ports of a program.
  static constexpr std::size_t SpareEvents = 8;

  Handle addLocked(Object object) {
    Handle handle = next_++;
    objects_.emplace_back(handle, std::move(object));
    return handle;
  }

  template <typename T>
  [[gnu::hot]] std::shared_ptr<T> findLocked(Handle handle) const {
    for (const auto& [entryHandle, object] : objects_) {
      if (entryHandle == handle) {
        auto* found = std::get_if<std::shared_ptr<T>>(&object);
        return found ? *found : nullptr;
      }
    }
    return nullptr;
  }

  std::mutex mutex_;
  std::vector<Entry> objects_;
  std::vector<std::shared_ptr<Event>> spareEvents_;
  // Handles are never reused, so a stale handle can never reach another port.
  Handle next_ = 1;
};

[[gnu::hot]] HandleTable& handles() {
  static HandleTable table;
  return table;
}

Clock* currentClock = nullptr;

Clock& hostOrTestClock() {
  return currentClock ? *currentClock : host::clock();
}

[[gnu::hot]] std::shared_ptr<Device> device(Handle handle) {
  auto found = handles().find<Device>(handle);
  if (!found)
    setLastError(host::ErrorBadHandle);
  return found;
}

}  // namespace

void Event::set() {
  // Notified under the lock: a freed event is made again from the same object, and the next
  // owner's lock must find this notification over.
  std::lock_guard lock(mutex_);
  signalled_ = true;
  bound_.reset();
  // An event wait's event is waited for through its port, not here: mostly nobody sleeps on it.
  if (sleepers_ > 0)
    changed_.notify_all();
}

void Event::clear() {
  std::lock_guard lock(mutex_);
  signalled_ = false;
  bound_.reset();
}

bool Event::isSet() const {
  std::lock_guard lock(mutex_);
  return signalled_;
}

void Event::arm(const std::shared_ptr<Device>& device) {
  std::lock_guard lock(mutex_);
  signalled_ = false;
  bound_ = device;
}

std::uint32_t Event::wait(std::uint32_t timeoutMs) {
  std::unique_lock lock(mutex_);
  if (signalled_)
    return WaitObject0;
  if (auto port = bound_.lock()) {
    lock.unlock();
    // A wait that completed has set its event, and one that ran out has not; a close ends the
    // wait with neither answer, and the event tells.
    const std::uint32_t result = port->awaitCommEventOf(*this, timeoutMs);
    if (result != WaitFailed)
      return result;
    return isSet() ? WaitObject0 : WaitTimeout;
  }
  auto isSignalled = [this] { return signalled_; };
  ++sleepers_;
  bool signalled = true;
  if (timeoutMs == Infinite)
    changed_.wait(lock, isSignalled);
  else
    signalled = changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), isSignalled);
  --sleepers_;
  return signalled ? WaitObject0 : WaitTimeout;
}

void setLastError(int code) {
  lastError = code;
}
int getLastError() {
  return lastError;
}

Handle createFile(const std::string& path) {
  // A NUL inside the name would cut it short into another path.
  if (path.find('\0') != std::string::npos) {
    setLastError(host::ErrorInvalidArgument);
    return InvalidHandle;
  }
  auto opened = backendFor(path)(path);
  if (!opened)
    return InvalidHandle;
  return handles().add(std::move(opened));
}

Handle createEvent() {
  return handles().addEvent();
}

bool closeHandle(Handle handle) {
  Object object = handles().remove(handle);
  if (auto* port = std::get_if<std::shared_ptr<Device>>(&object); port && *port) {
    return (*port)->close();
  }
  if (auto* event = std::get_if<std::shared_ptr<Event>>(&object); event && *event)
    return true;
  setLastError(host::ErrorBadHandle);
  return false;
}

bool setupComm(Handle port, std::uint32_t inQueue, std::uint32_t outQueue) {
  auto d = device(port);
  return d && d->setupComm(inQueue, outQueue);
}

bool setCommTimeouts(Handle port, const CommTimeouts& timeouts) {
  auto d = device(port);
  return d && d->setCommTimeouts(timeouts);
}

bool getCommState(Handle port, Dcb& dcb) {
  auto d = device(port);
  return d && d->getCommState(dcb);
}

bool setCommState(Handle port, const Dcb& dcb) {
  auto d = device(port);
  return d && d->setCommState(dcb);
}

bool purgeComm(Handle port, std::uint32_t flags) {
  auto d = device(port);
  return d && d->purgeComm(flags);
}

bool flushFileBuffers(Handle port, std::uint32_t timeoutMs) {
  auto d = device(port);
  return d && d->flushFileBuffers(timeoutMs);
}

bool readFile(Handle port, void* buffer, std::uint32_t length, std::uint32_t& count,
              Overlapped& overlapped) {
  count = 0;
  auto d = device(port);
  return d && d->readFile(buffer, length, count, overlapped);
}

bool writeFile(Handle port, const void* buffer, std::uint32_t length, std::uint32_t& count,
               Overlapped& overlapped) {
  count = 0;
  auto d = device(port);
  return d && d->writeFile(buffer, length, count, overlapped);
}

std::uint32_t waitForSingleObject(Handle handle, std::uint32_t timeoutMs) {
  if (auto event = handles().find<Event>(handle))
    return event->wait(timeoutMs);
  auto d = device(handle);
  return d ? d->waitForTransfers(timeoutMs) : WaitFailed;
}

bool getOverlappedResult(Handle port, Overlapped& overlapped, std::uint32_t& count, bool wait) {
  count = 0;
  auto d = device(port);
  return d && d->getOverlappedResult(overlapped, count, wait);
}

[[gnu::hot]] bool clearCommError(Handle port, std::uint32_t& errors, ComStat* status) {
  auto d = device(port);
  return d && d->clearCommError(errors, status);
}

bool setCommMask(Handle port, std::uint32_t mask) {
  auto d = device(port);
  return d && d->setCommMask(mask);
}

bool waitCommEvent(Handle port, std::uint32_t& mask, Overlapped& overlapped) {
  auto [d, event] = handles().findPair<Device, Event>(port, overlapped.hEvent);
  if (!d) {
    setLastError(host::ErrorBadHandle);
    return false;
  }
  if (!event) {
    setLastError(host::ErrorInvalidArgument);
    return false;
  }
  event->arm(d);
  return d->waitCommEvent(mask, overlapped, event);
}

[[gnu::hot]] std::uint32_t waitCommInput(Handle port, std::uint32_t timeoutMs) {
  auto d = device(port);
  return d ? d->waitInput(port, timeoutMs) : WaitFailed;
}

std::uint32_t Device::waitInput(Handle self, std::uint32_t timeoutMs) {
  return waitCommEvents(self, EvRxChar, timeoutMs);
}

std::uint32_t waitCommEvents(Handle port, std::uint32_t events, std::uint32_t timeoutMs) {
  Overlapped overlapped{};
  overlapped.hEvent = createEvent();
  setCommMask(port, events);
  std::uint32_t occurred = 0;
  bool ranOut = false;
  if (waitCommEvent(port, occurred, overlapped)) {
    setCommMask(port, 0);
  } else if (getLastError() == ErrorIoPending) {
    ranOut = waitForSingleObject(overlapped.hEvent, timeoutMs) == WaitTimeout;
    // A new mask completes a wait that is still pending, so the collection cannot block.
    setCommMask(port, 0);
    std::uint32_t ignored = 0;
    // A port that hung up during the wait fails its collection.
    ranOut = getOverlappedResult(port, overlapped, ignored, true) && ranOut;
  } else {
    setCommMask(port, 0);
    occurred = 0;
  }
  closeHandle(overlapped.hEvent);
  if ((occurred & events) == events)
    return WaitObject0;
  return ranOut && occurred == 0 ? WaitTimeout : WaitFailed;
}

bool getCommModemStatus(Handle port, std::uint32_t& status) {
  auto d = device(port);
  return d && d->getCommModemStatus(status);
}

bool getLineErrorCounts(Handle port, LineErrorCounts& counts) {
  counts = {};
  auto d = device(port);
  return d && d->getLineErrorCounts(counts);
}

bool Device::getLineErrorCounts(LineErrorCounts& counts) {
  counts = {};
  setLastError(ErrorNotSupported);
  return false;
}

bool escapeCommFunction(Handle port, std::uint32_t function) {
  auto d = device(port);
  return d && d->escapeCommFunction(function);
}

bool setCommBreak(Handle port) {
  auto d = device(port);
  return d && d->setCommBreak();
}

bool clearCommBreak(Handle port) {
  auto d = device(port);
  return d && d->clearCommBreak();
}

void setClock(Clock* clock) {
  currentClock = clock;
}

void sleep(std::uint32_t ms) {
  hostOrTestClock().sleep(ms);
}
bool queryPerformanceFrequency(std::int64_t& frequency) {
  return hostOrTestClock().frequency(frequency);
}
bool queryPerformanceCounter(std::int64_t& counter) {
  return hostOrTestClock().counter(counter);
}
std::uint32_t getTickCount() {
  return hostOrTestClock().tickCount();
}

std::string formatMessage(int code) {
  return host::formatMessage(code);
}

std::uint32_t platformId() {
  return PlatformNt;
}

}  // namespace quillet::os
