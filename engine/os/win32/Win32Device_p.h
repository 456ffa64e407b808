// The Windows backend: a port opened through CreateFileW, every call passed on to the system's
// own communications function of the same name. engine/os/win32/Win32Device.cpp holds the
// transfers, queues and lines, engine/os/win32/Win32DeviceEvents.cpp the event waits.
//
// Each thread has an event mask and a wait of its own, as the layer promises, while the driver
// has one mask and one WaitCommEvent per handle: the driver waits for the union of the pending
// waits' masks, and its events go to every wait that asked for them.
//
// A device that has gone (the first transfer, wait or look at the queues that fails with an
// error that says so) ends every wait at once with that error, and fails every transfer after
// the bytes read ahead are handed out, since a driver's waits on it would never end by an event
// and Wine's transfers on a pty that hung up may stay pending.
#pragma once

#include <windows.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/os/Device_p.h"
#include "engine/os/EventWaits_p.h"
#include "engine/os/OpenState_p.h"
#include "engine/os/win32/CommApi_p.h"
#include "engine/os/win32/Operation_p.h"
#include "engine/os/win32/ReadAhead_p.h"
#include "engine/os/win32/Sleepers_p.h"

namespace quillet::os::win32 {

// Opens a serial device for overlapped I/O, exclusively. A name without a leading `\\` is one
// of the device namespace: `COM12` and `CNCA0` open `\\.\COM12` and `\\.\CNCA0`, so that a
// typed name never reaches a file. What is no communications device is refused.
std::shared_ptr<Device> openDevice(const std::string& name);

// Sets the last error to the system's own and returns false.
bool failWithSystemError();

class Win32Device final : public Device {
 public:
  explicit Win32Device(HANDLE port) : port_(port) {}
  ~Win32Device() override {
    if (!open_.isClosed())
      close();
  }
  Win32Device(const Win32Device&) = delete;
  Win32Device& operator=(const Win32Device&) = delete;

  bool close() override;
  bool setupComm(std::uint32_t inQueue, std::uint32_t outQueue) override {
    return passOn([&] { return comm().SetupComm(port_, inQueue, outQueue); });
  }
  bool setCommTimeouts(const CommTimeouts& timeouts) override;
  bool getCommState(Dcb& dcb) override;
  bool setCommState(const Dcb& dcb) override {
    DCB settings = std::bit_cast<DCB>(dcb);
    return passOn([&] { return comm().SetCommState(port_, &settings); });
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
  std::uint32_t awaitCommEvent(std::uint32_t timeoutMs) override;
  std::uint32_t awaitCommEventOf(const Event& event, std::uint32_t timeoutMs) override;

  bool getCommModemStatus(std::uint32_t& status) override {
    DWORD lines = 0;
    bool done = passOn([&] { return comm().GetCommModemStatus(port_, &lines); });
    status = lines;
    return done;
  }
  bool escapeCommFunction(std::uint32_t function) override {
    return passOn([&] { return comm().EscapeCommFunction(port_, function); });
  }
  bool setCommBreak() override {
    return passOn([&] { return comm().SetCommBreak(port_); });
  }
  bool clearCommBreak() override {
    return passOn([&] { return comm().ClearCommBreak(port_); });
  }
  bool getLineErrorCounts(LineErrorCounts& counts) override;

 private:
  // How long a thread whose wait on the driver was cancelled may take to end, when that is
  // what cancelled the wait; the judgement is made once for a thread that ends.
  static constexpr DWORD EndingThreadMs = 100;
  // How often a flush or a wait for output-empty looks at the output queue, which signals
  // nothing when it runs empty.
  static constexpr DWORD QueueStepMs = 2;
  // How often a wait on a driver that cannot wait for events looks at the queues.
  static constexpr DWORD IdleStepMs = 50;

  // What a wait waits for before it looks at the port again: `event`, or, when `wake` is set,
  // also the waiting thread's own wake-up, which another thread sets once it has ended waits.
  struct WaitWish {
    HANDLE event = nullptr;
    bool wake = false;
    DWORD stepMs = INFINITE;
  };

  // Runs one system call on the open port under the lock; its failure becomes the last error.
  bool passOn(const std::function<BOOL()>& call);
  // Sets the last error to `error`, noting whether it says that the device has gone; false.
  bool failWith(DWORD error);
  // Keeps `error` if it is the first that says that the device has gone, and wakes the waits.
  void noteGone(DWORD error);
  bool gone() const { return goneError_ != 0; }
  // Ends every pending wait of a port that has gone: with the bytes read ahead for a wait for
  // input, else with no events.
  void endWaitsOfGonePort();
  bool prepare(Operation& operation, const Overlapped& record);
  bool started(Operation& operation, const Overlapped& record, BOOL done, DWORD moved,
               std::uint32_t& count);
  void forgetCompleted(const Overlapped* record);
  bool collect(Operation& operation, std::uint32_t& count);
  // Cancels `operation` unless the driver has ended it already, and waits until it has.
  void end(Operation& operation);
  bool queues(COMSTAT& status);
  // Keeps the flags that a look of the layer's own cleared, and counts them.
  void hold(DWORD errors);
  // Whether the driver's input queue holds `length` bytes, so that a read of them completes at
  // once under any time-outs.
  bool driverHolds(std::uint32_t length);
  // Gives the driver the read-ahead's read time-outs (`ahead`) or the caller's; the write
  // time-outs stay the caller's. False when the driver refused them.
  bool useTimeouts(bool ahead);
  void startReadAhead();
  bool queuedOutput(std::uint32_t& bytes);
  bool flushUnlocked(std::unique_lock<std::mutex>& lock, DWORD leftMs);

  // Completes the pending waits whose events hold, and sets the driver's wait (or the read
  // ahead) to what the waits still pending ask for.
  void serveEventWaits();
  void collectDriverWait();
  void setDriverWait(std::uint32_t wanted);
  // Keeps a handle of the thread that starts the driver's wait, whose exit cancels that wait.
  void noteDriverWaiter();
  // Whether the thread that started the driver's wait has ended; forgets it if so.
  bool driverWaiterEnded();
  // Sets the wake-up of every thread that sleeps in a wait of the layer's.
  void wakeSleepers();
  // Gives the driver `mask` unless it has it already: a mask is kept between waits.
  void giveDriverMask(std::uint32_t mask);
  // The events of `wanted` that hold now, by the queues.
  std::uint32_t heldEvents(std::uint32_t wanted);
  // Serves the waits until the wait that `find` gives is no longer pending (or is gone).
  std::uint32_t awaitEventWait(std::unique_lock<std::mutex>& lock, std::uint32_t timeoutMs,
                               const std::function<EventWaits::Wait*()>& find);
  bool collectEventWait(std::unique_lock<std::mutex>& lock, EventWaits::Wait& eventWait, bool wait);
  void wishForEventWaits(WaitWish& wish);

  // Waits, with the lock released, for what `look` asks until it reports the end (WaitObject0)
  // or `timeoutMs` runs out (WaitTimeout) or the port is closed (WaitFailed). `look` runs
  // under the lock.
  std::uint32_t waitUntil(std::unique_lock<std::mutex>& lock, std::uint32_t timeoutMs,
                          const std::function<bool(WaitWish&)>& look);

  std::mutex mutex_;
  HANDLE port_;
  OpenState open_;
  Operation read_;
  Operation write_;
  EventWaits eventWaits_;
  // The driver's one wait, for the union of the pending waits' masks (`driverMask_`, 0: none
  // runs), and where it stores the events that occurred.
  Operation driverWait_;
  const Overlapped driverRecord_{};
  std::uint32_t driverMask_ = 0;
  // The mask the driver was last given, so that a wait for the same events gives it no new one
  // (the call is a trip to Wine's server); nothing while not known.
  std::optional<std::uint32_t> driverGivenMask_;
  DWORD driverEvents_ = 0;
  // Set while the layer itself ends the driver's wait, whose cancellation is then no sign.
  bool endingDriverWait_ = false;
  // The thread that started the driver's wait (a handle of it, and its id).
  HANDLE driverWaiter_ = nullptr;
  DWORD driverWaiterId_ = 0;
  // What the threads sleeping in waitUntil wait on.
  Sleepers sleepers_;
  // False once the driver has shown that it cannot wait for events (it cancels its waits at
  // once); the waits then look at the queues, and wait for bytes by reading them ahead.
  bool driverWaits_ = true;
  ReadAhead ahead_;
  // The caller's time-outs (the driver's own until the caller sets some), and the read-ahead's
  // read time-outs that the driver has instead (null: none). Reads of bytes that have come in
  // complete at once under either, so only a read that may have to wait needs the caller's.
  std::optional<COMMTIMEOUTS> callerTimeouts_;
  const DWORD* aheadTimeouts_ = nullptr;
  // The error that showed that the device has gone; 0 while it answers.
  DWORD goneError_ = 0;
  // Error flags that a queue query of the layer's own cleared, kept for the caller's next look.
  std::uint32_t heldErrors_ = 0;
  LineErrorCounts counted_{};
  // Counts purges of the output, so that a flush sees one that happened while it waited.
  std::uint64_t outputPurges_ = 0;
  // The threads in the driver's flush, which a close ends.
  std::vector<HANDLE> flushers_;
};

}  // namespace quillet::os::win32
