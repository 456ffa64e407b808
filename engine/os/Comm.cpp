// The handle table and the calls of engine/os/Comm_p.h that are not a backend's business: last
// error, events, clock, error texts and the choice of backend by name.
#include "engine/os/Comm_p.h"

#include <algorithm>
#include <map>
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
  Handle add(Object object) {
    std::lock_guard lock(mutex_);
    Handle handle = next_++;
    objects_.emplace_back(handle, std::move(object));
    return handle;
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
    return object;
  }

  template <typename T>
  std::shared_ptr<T> find(Handle handle) {
    std::lock_guard lock(mutex_);
    for (const auto& [entryHandle, object] : objects_) {
      if (entryHandle == handle) {
        auto* found = std::get_if<std::shared_ptr<T>>(&object);
        return found ? *found : nullptr;
      }
    }
    return nullptr;
  }

 private:
  using Entry = std::pair<Handle, Object>;
  std::mutex mutex_;
  std::vector<Entry> objects_;
  // Handles are never reused, so a stale handle can never reach another port.
  Handle next_ = 1;
};

HandleTable& handles() {
  static HandleTable table;
  return table;
}

class Backends {
 public:
  void add(const std::string& prefix, DeviceFactory factory) {
    std::lock_guard lock(mutex_);
    factories_[prefix] = std::move(factory);
  }
  void remove(const std::string& prefix) {
    std::lock_guard lock(mutex_);
    factories_.erase(prefix);
  }
  DeviceFactory forName(const std::string& name) {
    std::lock_guard lock(mutex_);
    for (const auto& [prefix, factory] : factories_) {
      if (name.starts_with(prefix))
        return factory;
    }
    if (name == "loop://")
      return openLoopDevice;
    return host::openPort;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, DeviceFactory> factories_;
};

Backends& backends() {
  static Backends registry;
  return registry;
}

Clock* currentClock = nullptr;

Clock& hostOrTestClock() {
  return currentClock ? *currentClock : host::clock();
}

std::shared_ptr<Device> device(Handle handle) {
  auto found = handles().find<Device>(handle);
  if (!found)
    setLastError(host::ErrorBadHandle);
  return found;
}

}  // namespace

void Event::set() {
  {
    std::lock_guard lock(mutex_);
    signalled_ = true;
  }
  changed_.notify_all();
}

void Event::reset() {
  std::lock_guard lock(mutex_);
  signalled_ = false;
}

bool Event::isSet() const {
  std::lock_guard lock(mutex_);
  return signalled_;
}

void Event::bind(const std::shared_ptr<Device>& device) {
  std::lock_guard lock(mutex_);
  bound_ = device;
}

void Event::unbind() {
  std::lock_guard lock(mutex_);
  bound_.reset();
}

std::uint32_t Event::wait(std::uint32_t timeoutMs) {
  std::unique_lock lock(mutex_);
  if (signalled_)
    return WaitObject0;
  if (auto port = bound_.lock()) {
    lock.unlock();
    port->awaitCommEventOf(*this, timeoutMs);
    return isSet() ? WaitObject0 : WaitTimeout;
  }
  auto isSignalled = [this] { return signalled_; };
  if (timeoutMs == Infinite) {
    changed_.wait(lock, isSignalled);
    return WaitObject0;
  }
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), isSignalled) ? WaitObject0
                                                                                    : WaitTimeout;
}

void setLastError(int code) {
  lastError = code;
}
int getLastError() {
  return lastError;
}

void registerBackend(const std::string& prefix, DeviceFactory factory) {
  backends().add(prefix, std::move(factory));
}

void unregisterBackend(const std::string& prefix) {
  backends().remove(prefix);
}

Handle createFile(const std::string& path) {
  // A NUL inside the name would cut it short into another path.
  if (path.find('\0') != std::string::npos) {
    setLastError(host::ErrorInvalidArgument);
    return InvalidHandle;
  }
  auto opened = backends().forName(path)(path);
  if (!opened)
    return InvalidHandle;
  return handles().add(std::move(opened));
}

Handle createEvent() {
  return handles().add(std::make_shared<Event>());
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

bool clearCommError(Handle port, std::uint32_t& errors, ComStat* status) {
  auto d = device(port);
  return d && d->clearCommError(errors, status);
}

bool setCommMask(Handle port, std::uint32_t mask) {
  auto d = device(port);
  return d && d->setCommMask(mask);
}

bool waitCommEvent(Handle port, std::uint32_t& mask, Overlapped& overlapped) {
  auto d = device(port);
  if (!d)
    return false;
  auto event = handles().find<Event>(overlapped.hEvent);
  if (!event) {
    setLastError(host::ErrorInvalidArgument);
    return false;
  }
  event->reset();
  event->bind(d);
  return d->waitCommEvent(mask, overlapped, event);
}

bool getCommModemStatus(Handle port, std::uint32_t& status) {
  auto d = device(port);
  return d && d->getCommModemStatus(status);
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
