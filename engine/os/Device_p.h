// The backend side of the operating-system layer: what one open port must provide, the event
// object that event waits signal, the registry through which a name reaches its backend, and the
// clock that tests may replace.
//
// engine/os/Comm.cpp keeps the handle table and forwards each call of engine/os/Comm_p.h to the
// object behind the handle; it checks handles and nothing else. A backend method reports
// failure by returning false (or WaitFailed) after `setLastError` with the reason.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/os/Types.h"

namespace quillet::os {

class Device;

// A manual-reset event. While a port's event wait is pending on it, the event is bound to that
// port, and waiting for the event drives the port's wait (there is no thread behind a pending
// operation: it makes progress while somebody waits for it).
class Event {
 public:
  // Signals the event; a port it was bound to lets go of it, as its wait has completed.
  void set();
  bool isSet() const;
  // Makes the event non-signalled and binds it to the port whose event wait it now serves.
  void arm(const std::shared_ptr<Device>& device);
  // Non-signalled and bound to no port, as made.
  void clear();
  // WaitObject0 once set, WaitTimeout when `timeoutMs` ran out first (Infinite: no limit).
  std::uint32_t wait(std::uint32_t timeoutMs);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool signalled_ = false;
  int sleepers_ = 0;  // threads inside `changed_.wait`
  std::weak_ptr<Device> bound_;
};

// One open port. Every method may be called from several threads at once; a backend guards
// its own state. The calls correspond one to one to those of engine/os/Comm_p.h.
class Device {
 public:
  virtual ~Device() = default;

  // Called once, by closeHandle; ends every pending wait and transfer.
  virtual bool close() = 0;

  virtual bool setupComm(std::uint32_t inQueue, std::uint32_t outQueue) = 0;
  virtual bool setCommTimeouts(const CommTimeouts& timeouts) = 0;
  virtual bool getCommState(Dcb& dcb) = 0;
  virtual bool setCommState(const Dcb& dcb) = 0;
  virtual bool purgeComm(std::uint32_t flags) = 0;
  virtual bool flushFileBuffers(std::uint32_t timeoutMs) = 0;

  virtual bool readFile(void* buffer, std::uint32_t length, std::uint32_t& count,
                        Overlapped& overlapped) = 0;
  virtual bool writeFile(const void* buffer, std::uint32_t length, std::uint32_t& count,
                         Overlapped& overlapped) = 0;
  // Waits until no read or write is pending any more.
  virtual std::uint32_t waitForTransfers(std::uint32_t timeoutMs) = 0;
  // Collects a transfer or an event wait by its record.
  virtual bool getOverlappedResult(Overlapped& overlapped, std::uint32_t& count, bool wait) = 0;

  virtual bool clearCommError(std::uint32_t& errors, ComStat* status) = 0;
  virtual bool setCommMask(std::uint32_t mask) = 0;
  // `event` is the object behind `overlapped.hEvent`; the backend sets it on completion.
  virtual bool waitCommEvent(std::uint32_t& mask, Overlapped& overlapped,
                             const std::shared_ptr<Event>& event) = 0;
  // Drives the calling thread's pending event wait until it completes (WaitObject0) or the time
  // runs out.
  virtual std::uint32_t awaitCommEvent(std::uint32_t timeoutMs) = 0;
  // Like `awaitCommEvent`, but for the wait that signals `event`, whichever thread began it.
  virtual std::uint32_t awaitCommEventOf(const Event& event, std::uint32_t timeoutMs) {
    static_cast<void>(event);
    return awaitCommEvent(timeoutMs);
  }

  // `waitCommInput` on `self`, the handle of this device: `waitCommEvents` unless the backend
  // can answer it in fewer looks at its state.
  virtual std::uint32_t waitInput(Handle self, std::uint32_t timeoutMs);

  virtual bool getCommModemStatus(std::uint32_t& status) = 0;
  // A backend whose line has error counters says so; the others fail with ErrorNotSupported.
  virtual bool getLineErrorCounts(LineErrorCounts& counts);
  virtual bool escapeCommFunction(std::uint32_t function) = 0;
  virtual bool setCommBreak() = 0;
  virtual bool clearCommBreak() = 0;
};

// Opens the device for a name; returns null after `setLastError` when it cannot.
using DeviceFactory = std::function<std::shared_ptr<Device>(const std::string& name)>;

// The one registry that chooses a backend by the scheme a port name begins with (`loop://`,
// the schemes of the host's file, a test double's `fake://`), in any case. Names that begin with
// `scheme` open through `open` from now on; registering a scheme again replaces its backend.
// The longest scheme that a name begins with chooses; a name that none claims is one of the
// host's own ports (`host::openPort`).
void registerBackend(std::string_view scheme, DeviceFactory open);
void unregisterBackend(std::string_view scheme);
// The backend that opens `name`.
DeviceFactory backendFor(const std::string& name);

// The in-process loopback port.
inline constexpr std::string_view LoopScheme = "loop://";

// The built-in backends. `loop://` alone names the loopback; a longer name goes to the host, as a
// name that no backend claims does.
std::shared_ptr<Device> openLoopDevice(const std::string& name);
std::shared_ptr<Device> openPosixDevice(const std::string& name);
// The terminal path that a port name stands for: `\\.\COMn` is /dev/ttyS{n-1}, any other name
// is a path as it stands.
std::string posixPathFor(const std::string& name);

// The time source behind the tick calls and `sleep`. Tests install one they control.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual bool frequency(std::int64_t& perSecond) = 0;
  virtual bool counter(std::int64_t& value) = 0;
  virtual std::uint32_t tickCount() = 0;
  virtual void sleep(std::uint32_t ms) = 0;
};

// Replaces the clock; null puts the host's monotonic clock back. Not for use while other
// threads are reading the clock.
void setClock(Clock* clock);

}  // namespace quillet::os
