// The test double of the operating-system layer: a scripted device behind names "fake://...",
// and a clock the test moves by hand.
//
// A test creates a `FakeBackend` (which registers the "fake://" prefix for its lifetime), adds
// devices by name, and lets the engine open them like any port. The test then plays the device:
// it queues input, sets the modem lines and the driver's error flags, holds writes pending,
// makes any call fail, or hangs the device up; and it reads back what the engine did: the bytes
// written, the settings applied, the line states, and the log of calls in order.
//
// The log holds one line per call, made or failed, in this form (numbers in decimal):
//   open                        close
//   setupComm <in> <out>        setCommTimeouts <interval> <rmul> <rconst> <wmul> <wconst>
//   getCommState                setCommState
//   purge <flags>               flush <timeoutMs>
//   read <length>               write <length>
//   waitTransfers <timeoutMs>   overlappedResult <wait 0|1>
//   clearCommError              setCommMask <mask>
//   waitCommEvent               awaitCommEvent <timeoutMs>
//   modemStatus                 escape <function>
//   setBreak                    clearBreak
//   lineErrorCounts
//
// Timing: a wait with a finite time-out that is not met returns at once when a FakeClock is
// installed, advancing that clock by the time-out; without one it waits in real time, so that
// another thread can end it. An endless wait (os::Infinite) always waits in real time.
//
// Completions: a read that asks for more than is queued takes what is there and stays pending
// until the rest is pushed; when cancelled it reports the bytes it already holds. A held write
// cancelled by a purge reports 0 bytes. Cancelled transfers fail with os::ErrorOperationAborted,
// transfers after a hang-up with EIO once the input queued before it is read, and so does
// collecting an event wait after a hang-up. An event wait for EvRxChar completes at once when
// input is queued, one for EvTxEmpty when held writes are released or purged; the waiting
// thread's new mask or closing ends it with an empty mask. Each thread has a mask and a wait of
// its own, as on the real ports: one thread's mask or wait never ends another thread's wait.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/os/Device_p.h"

namespace quillet::test {

// The calls of the layer that a test can make fail.
enum class Call {
  Open,
  Close,
  SetupComm,
  SetCommTimeouts,
  GetCommState,
  SetCommState,
  PurgeComm,
  Flush,
  Read,
  Write,
  ClearCommError,
  SetCommMask,
  WaitCommEvent,
  GetModemStatus,
  Escape,
  SetBreak,
  ClearBreak,
  LineErrorCounts,
};

class FakeDevice : public os::Device {
 public:
  // --- Playing the device ---
  void pushInput(const std::string& bytes);   // bytes arrive in the input queue
  void setModemStatus(std::uint32_t msBits);  // os::MsCtsOn | os::MsDsrOn | ...
  void raiseErrors(std::uint32_t ceFlags);    // reported (once) by the next clearCommError
  void holdWrites(bool hold);                 // while held, writes stay pending
  void failNext(Call call, int error);        // the next call of that kind fails with `error`
  void failAlways(Call call, int error);      // every call of that kind fails (0: stop)
  // The peer is gone: what it sent before is still counted and read; after that, and for
  // every other call that talks to it, transfers, counts and waits fail at once with EIO.
  void hangUp();
  void setDcb(const os::Dcb& dcb);  // the settings the driver reports from now on
  // The driver changes each block it takes before it keeps it, as a UART keeps its old rate or
  // a pseudo-terminal eight bits; the write still succeeds. An empty function keeps every block.
  void keepOtherSettings(std::function<void(os::Dcb&)> change);
  // The driver meets line errors: they add to its counts and raise their flags, as a UART's do
  // (a break has no flag of its own). Each session's counts start at 0 at its open.
  void countLineErrors(const os::LineErrorCounts& more);

  // --- What the engine did ---
  std::string written() const;             // bytes of completed writes, in order
  std::string takeWritten();               // the same, and forget them
  std::vector<std::string> calls() const;  // e.g. "setupComm 4096 0", "escape 3", "purge 15"
  void clearCalls();
  os::Dcb dcb() const;  // the settings last applied
  bool dtr() const;
  bool rts() const;
  bool breakOn() const;
  bool closed() const;
  std::uint32_t commMask() const;     // the mask last set, by whichever thread
  std::uint32_t inQueueSize() const;  // as asked by setupComm
  os::CommTimeouts timeouts() const;
  std::size_t pendingWrite() const;  // bytes of a held write not yet taken

  // --- os::Device ---
  bool close() override;
  bool setupComm(std::uint32_t inQueue, std::uint32_t outQueue) override;
  bool setCommTimeouts(const os::CommTimeouts& timeouts) override;
  bool getCommState(os::Dcb& dcb) override;
  bool setCommState(const os::Dcb& dcb) override;
  bool purgeComm(std::uint32_t flags) override;
  bool flushFileBuffers(std::uint32_t timeoutMs) override;
  bool readFile(void* buffer, std::uint32_t length, std::uint32_t& count,
                os::Overlapped& overlapped) override;
  bool writeFile(const void* buffer, std::uint32_t length, std::uint32_t& count,
                 os::Overlapped& overlapped) override;
  std::uint32_t waitForTransfers(std::uint32_t timeoutMs) override;
  bool getOverlappedResult(os::Overlapped& overlapped, std::uint32_t& count, bool wait) override;
  bool clearCommError(std::uint32_t& errors, os::ComStat* status) override;
  bool setCommMask(std::uint32_t mask) override;
  bool waitCommEvent(std::uint32_t& mask, os::Overlapped& overlapped,
                     const std::shared_ptr<os::Event>& event) override;
  std::uint32_t awaitCommEvent(std::uint32_t timeoutMs) override;
  std::uint32_t awaitCommEventOf(const os::Event& event, std::uint32_t timeoutMs) override;
  bool getCommModemStatus(std::uint32_t& status) override;
  bool getLineErrorCounts(os::LineErrorCounts& counts) override;
  bool escapeCommFunction(std::uint32_t function) override;
  bool setCommBreak() override;
  bool clearCommBreak() override;

 private:
  friend class FakeBackend;
  // Starts a session of the device: fails with EBUSY while it is open, as an exclusive port.
  bool open();

  // Implementation state is the implementer's; see FakeDevice.cpp.
  struct State;
  std::shared_ptr<State> state_ = makeState();
  static std::shared_ptr<State> makeState();
};

// Registers "fake://" for its lifetime. Opening a name that no device was added for fails with
// ENOENT; an added device can be opened again after it was closed (a fresh session of the same
// device, keeping its script), and opening it while it is open fails with EBUSY.
class FakeBackend {
 public:
  FakeBackend();
  ~FakeBackend();
  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;

  // `name` is the whole port name, e.g. "fake://a".
  std::shared_ptr<FakeDevice> add(const std::string& name);
  void failOpen(const std::string& name, int error);  // opening it fails with `error` (0: stop)
  int opens(const std::string& name) const;           // how often it was opened

 private:
  struct Registry;
  std::shared_ptr<Registry> registry_;
};

// A clock the test moves. Installed for its lifetime. `sleep` advances it by the time asked
// (and records the request); a wait of the fake device that runs out advances it by its
// time-out instead of waiting in real time. It offers no performance counter (`frequency`
// fails), so the engine's tick is exactly its millisecond count, wrapping modulo 2^32.
class FakeClock : public os::Clock {
 public:
  explicit FakeClock(std::uint32_t startMs = 0);
  ~FakeClock() override;

  void set(std::uint32_t ms);
  void advance(std::uint32_t ms);
  std::uint32_t now() const;
  std::vector<std::uint32_t> sleeps() const;  // every sleep asked for, in order

  bool frequency(std::int64_t& perSecond) override;
  bool counter(std::int64_t& value) override;
  std::uint32_t tickCount() override;
  void sleep(std::uint32_t ms) override;

  // The clock installed now, if it is a FakeClock.
  static FakeClock* current();

 private:
  mutable std::mutex mutex_;
  std::uint64_t nowMs_;
  std::vector<std::uint32_t> sleeps_;
};

}  // namespace quillet::test
