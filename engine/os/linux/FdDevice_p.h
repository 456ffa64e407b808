// The common body of the descriptor-based backends: a port over a readable and a writable file
// descriptor (the same terminal for a real port, the two ends of the pipes for a remote port).
//
// It gives overlapped transfers, event waits, purge, flush and queue counts their effects.
// There is no thread behind a pending operation: a pending read or write makes progress while
// somebody waits for it (`waitForTransfers`, `getOverlappedResult` with wait, `flushFileBuffers`,
// and an event wait for output-empty drives the pending write). Every wait polls the
// descriptors together with an eventfd of its own (engine/os/linux/PollWaits_p.h), so that a new
// event mask, a purge or a close from another thread ends it at once. The state is guarded by one
// mutex, never held across a poll or a sleep.
//
// A backend supplies what differs between devices: the line settings, the modem lines, the
// kernel's output queue, the driver's error counters and the clearing of the queues.
//
// The descriptor may also be a connected stream socket (a remote port's TCP connection, served
// by the port's own calls with no thread between). Its read of no bytes is then the peer's end
// of the connection, not an idle line: the port hangs up as an unplugged adapter does, what was
// received before is still handed out, and every later write fails with EIO. Writes never raise
// SIGPIPE in the writing thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "engine/os/Device_p.h"
#include "engine/os/EventWaits_p.h"
#include "engine/os/OpenState_p.h"
#include "engine/os/Transfer_p.h"
#include "engine/os/linux/PollWaits_p.h"

namespace quillet::os {

class FdDevice : public Device {
 public:
  enum class Descriptor { Terminal, Socket };
  // Takes ownership of both descriptors (which may be the same; a socket is one), non-blocking
  // already. A pipe reads as a terminal does.
  FdDevice(int readFd, int writeFd, Descriptor kind = Descriptor::Terminal);
  ~FdDevice() override;
  FdDevice(const FdDevice&) = delete;
  FdDevice& operator=(const FdDevice&) = delete;

  bool close() final;
  bool setupComm(std::uint32_t inQueue, std::uint32_t outQueue) final;
  bool setCommTimeouts(const CommTimeouts& timeouts) final;
  bool purgeComm(std::uint32_t flags) final;
  bool flushFileBuffers(std::uint32_t timeoutMs) final;

  // A transfer that moves all its bytes at once completes (true, count); otherwise it stays
  // pending (false, ErrorIoPending, count 0) and reports its count on collection.
  bool readFile(void* buffer, std::uint32_t length, std::uint32_t& count,
                Overlapped& overlapped) final;
  bool writeFile(const void* buffer, std::uint32_t length, std::uint32_t& count,
                 Overlapped& overlapped) final;
  std::uint32_t waitForTransfers(std::uint32_t timeoutMs) final;
  bool getOverlappedResult(Overlapped& overlapped, std::uint32_t& count, bool wait) final;

  bool clearCommError(std::uint32_t& errors, ComStat* status) final;
  bool setCommMask(std::uint32_t mask) final;
  bool waitCommEvent(std::uint32_t& mask, Overlapped& overlapped,
                     const std::shared_ptr<Event>& event) final;
  std::uint32_t awaitCommEvent(std::uint32_t timeoutMs) final;
  std::uint32_t awaitCommEventOf(const Event& event, std::uint32_t timeoutMs) final;
  std::uint32_t waitInput(Handle self, std::uint32_t timeoutMs) final;

  bool getCommState(Dcb& dcb) final;
  bool setCommState(const Dcb& dcb) final;
  bool getCommModemStatus(std::uint32_t& status) final;
  bool getLineErrorCounts(LineErrorCounts& counts) final;
  bool escapeCommFunction(std::uint32_t function) final;
  bool setCommBreak() final;
  bool clearCommBreak() final;

 protected:
  // The backend's part. Each is called with the device's mutex held and the device open;
  // failures leave an errno value in `errno` and return false (or nothing, where stated).
  virtual bool readState(Dcb& dcb) = 0;
  // Called only with a block that `line::isValid` accepted.
  virtual bool applyState(const Dcb& dcb) = 0;
  virtual bool modemStatus(std::uint32_t& status) = 0;
  // Raises (true) or drops (false) DTR or RTS.
  virtual bool driveDtr(bool on) = 0;
  virtual bool driveRts(bool on) = 0;
  virtual bool setBreak(bool on) = 0;
  // Bytes written and not yet sent by the kernel.
  virtual bool kernelOutQueue(std::uint32_t& bytes) = 0;
  // The CE flags raised since the last call.
  virtual bool lineErrors(std::uint32_t& errors) = 0;
  // The driver's counts since the open, which `lineErrors` goes on reporting as flags;
  // ErrorNotSupported unless the backend has them.
  virtual bool lineErrorCounts(LineErrorCounts& counts);
  virtual bool discardInput() = 0;
  virtual bool discardOutput() = 0;
  // Runs before the descriptors are closed, for the backend's own release of the device.
  virtual void release() {}
  // Whether a count of the input may take it from the descriptor into the read-ahead. A backend
  // whose far end learns from the descriptor what the port has taken keeps the input there until
  // a read takes it.
  virtual bool countsByReading() const { return true; }

  int readFd() const { return readFd_; }
  int writeFd() const { return writeFd_; }
  // Whether the port has hung up; with the device's mutex held.
  bool hungUp() const { return hungUp_; }

 private:
  // How often a wait looks at the kernel's output queue, which has no poll event of its own.
  static constexpr int OutQueueStepMs = 3;

  bool checkOpen();
  // Runs a line call of the backend on the open port under the lock; a failure leaves errno as
  // the last error.
  bool lineCall(const std::function<bool()>& call);
  bool startTransfer(Transfer& transfer, std::uint8_t* data, std::uint32_t length,
                     Overlapped& overlapped, std::uint32_t& count, bool reading);
  void progress(Transfer& transfer, bool reading);
  bool moveBytes(Transfer& transfer, bool reading);
  // ::read for a transfer, through the read-ahead.
  ssize_t readInput(std::uint8_t* at, std::size_t left);
  // ::read and ::write of the descriptors, as their kind has them: a socket whose connection
  // ended (a read of 0, or a failure) hangs the port up, and its failures are EIO.
  ssize_t readSome(std::uint8_t* at, std::size_t size);
  ssize_t writeSome(const std::uint8_t* at, std::size_t size);
  void connectionEnded();
  // The kernel's count of the input; fails with EIO on a socket whose connection ended, which
  // counts 0 without an error.
  bool kernelInQueue(int& bytes);
  // Input read from the kernel and not yet handed to a transfer.
  std::uint32_t aheadBytes() const;
  // The bytes received and not yet handed to a transfer, the kernel's and the read-ahead's;
  // `drained`: the read-ahead holds all the kernel had a moment ago, so it is not asked.
  bool inQueue(std::uint32_t& bytes, bool drained);
  // Whether the calling thread's wait has just moved all that the kernel held into the
  // read-ahead; forgets that wait either way, since only the count right after it may trust it.
  bool takeDrained();
  // Tops the read-ahead up from the kernel; true when it now holds all that the kernel had.
  bool fillAhead();
  // Whether received input is still there to hand out once the port no longer answers (it hung
  // up, or its queries fail): the read-ahead, filled first with what the descriptor still gives
  // (a pipe keeps its bytes after its writer went; a terminal that hung up has dropped its own).
  bool inputLeft();
  void finish(Transfer& transfer, int error);
  void forgetCompleted(const Overlapped* record);
  bool hasHungUp();
  // The kernel's output queue, asked only while it may hold bytes.
  bool outQueue(std::uint32_t& bytes);
  std::uint32_t currentEvents(std::uint32_t wanted);
  // Sets the calling thread's mask, waking the waiters when that ended its pending wait.
  void setCallerMask(std::uint32_t mask);
  // Whether input waits to be read, the kernel's as the poll before this look saw it included.
  bool inputHeld(const PollWish& wish);
  void completeEventWait(EventWaits::Wait& wait, std::uint32_t mask);
  // Drives the wait that `find` gives until it completes, or is gone, or the time runs out.
  std::uint32_t awaitEventWait(std::unique_lock<std::mutex>& lock, std::uint32_t timeoutMs,
                               const std::function<EventWaits::Wait*()>& find);
  void closeDescriptors();

  bool transfersDone(PollWish& wish);
  bool eventWaitDone(EventWaits::Wait& wait, PollWish& wish);

  std::mutex mutex_;
  int readFd_;
  int writeFd_;
  Descriptor kind_;
  OpenState open_;
  bool hungUp_ = false;
  Transfer read_;
  Transfer write_;
  EventWaits eventWaits_;
  std::uint32_t inQueueSize_ = 0;
  std::uint32_t outQueueSize_ = 0;
  CommTimeouts timeouts_{};
  // Counts purges of the output, so that a flush sees one that happened while it slept.
  std::uint64_t outputPurges_ = 0;
  // The kernel reported its output queue empty, and nothing was written since.
  bool outputDrained_ = false;
  // The read-ahead: input taken from the kernel, `aheadStart_` to `aheadEnd_` not handed out yet.
  static constexpr std::size_t ReadAheadBytes = 64 * 1024;
  std::unique_ptr<std::uint8_t[]> ahead_;
  std::size_t aheadStart_ = 0;
  std::size_t aheadEnd_ = 0;
  // The wait that last moved all the kernel held into the read-ahead, until the next call: a
  // count right after it by the same thread asks the kernel nothing. A count made later, or
  // after a pause, asks, so that a caller that lingers still learns of what came meanwhile.
  struct Drained {
    std::thread::id by;
    std::chrono::steady_clock::time_point at;
  };
  static constexpr std::chrono::microseconds DrainedFor{500};
  std::optional<Drained> drained_;
  PollWaits waits_{readFd_, writeFd_, open_, hungUp_};
};

}  // namespace quillet::os
