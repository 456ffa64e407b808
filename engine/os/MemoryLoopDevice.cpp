// loop:// in standard C++ alone, the same on every host: a port inside the process, wired like
// a loopback plug. What is written goes into one bounded queue and is received from it; RTS
// drives CTS, DTR drives DSR and CD, nothing rings. Each thread has an event mask and an event
// wait of its own.
//
// Every change of the state (bytes written or read, a purge, a new mask, the close) settles it
// at once under the lock: queued bytes fill a pending read, room in the queue takes more of a
// pending write, an event wait whose event holds completes. Waits then only sleep on the
// condition until the state they wait for has come.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>

#include "engine/os/Comm_p.h"
#include "engine/os/DcbRules_p.h"
#include "engine/os/Device_p.h"
#include "engine/os/EventWaits_p.h"
#include "engine/os/Host_p.h"
#include "engine/os/OpenState_p.h"
#include "engine/os/Transfer_p.h"

namespace quillet::os {

namespace {

// Room for a long burst before a write has to wait for the reader.
constexpr std::size_t QueueBytes = 1 << 20;

using SteadyClock = std::chrono::steady_clock;

class MemoryLoopDevice final : public Device {
 public:
  MemoryLoopDevice() {
    settings_.BaudRate = 9600;
    settings_.ByteSize = 8;
  }

  bool close() override;
  bool setupComm(std::uint32_t, std::uint32_t) override {
    return whileOpen([] {});
  }
  bool setCommTimeouts(const CommTimeouts&) override {
    return whileOpen([] {});
  }
  bool getCommState(Dcb& dcb) override {
    return whileOpen([&] { dcb = settings_; });
  }
  bool setCommState(const Dcb& dcb) override;
  bool purgeComm(std::uint32_t flags) override;
  bool flushFileBuffers(std::uint32_t timeoutMs) override;

  bool readFile(void* buffer, std::uint32_t length, std::uint32_t& count,
                Overlapped& overlapped) override {
    return start(read_, static_cast<std::uint8_t*>(buffer), length, overlapped, count);
  }
  bool writeFile(const void* buffer, std::uint32_t length, std::uint32_t& count,
                 Overlapped& overlapped) override {
    // The buffer is only ever read from; the record type serves both directions.
    auto* data = static_cast<std::uint8_t*>(const_cast<void*>(buffer));
    return start(write_, data, length, overlapped, count);
  }
  std::uint32_t waitForTransfers(std::uint32_t timeoutMs) override {
    std::unique_lock lock(mutex_);
    return waitUntil(lock, timeoutMs, [this] { return !read_.pending && !write_.pending; });
  }
  bool getOverlappedResult(Overlapped& overlapped, std::uint32_t& count, bool wait) override;

  bool clearCommError(std::uint32_t& errors, ComStat* status) override;
  bool setCommMask(std::uint32_t mask) override;
  bool waitCommEvent(std::uint32_t& mask, Overlapped& overlapped,
                     const std::shared_ptr<Event>& event) override;
  std::uint32_t awaitCommEvent(std::uint32_t timeoutMs) override {
    std::unique_lock lock(mutex_);
    return waitUntil(lock, timeoutMs, [this] { return !eventWaits_.pendingOfCaller(); });
  }
  std::uint32_t awaitCommEventOf(const Event& event, std::uint32_t timeoutMs) override {
    std::unique_lock lock(mutex_);
    return waitUntil(lock, timeoutMs, [&] { return !eventWaits_.pendingWith(event); });
  }

  // The plug ties RTS to CTS and DTR to DSR and CD; nothing rings.
  bool getCommModemStatus(std::uint32_t& status) override {
    return whileOpen([&] { status = (rts_ ? MsCtsOn : 0) | (dtr_ ? MsDsrOn | MsRlsdOn : 0); });
  }
  // A plug loses nothing and frames every byte as it was sent.
  bool getLineErrorCounts(LineErrorCounts& counts) override {
    return whileOpen([&] { counts = {}; });
  }
  bool escapeCommFunction(std::uint32_t function) override;
  bool setCommBreak() override {
    return whileOpen([] {});
  }
  bool clearCommBreak() override {
    return whileOpen([] {});
  }

 private:
  bool whileOpen(const std::function<void()>& change);
  bool start(Transfer& transfer, std::uint8_t* data, std::uint32_t length,
             const Overlapped& overlapped, std::uint32_t& count);
  void forgetCompleted(const Overlapped* record);
  void settle();
  bool moveBytes();
  void finish(Transfer& transfer, int error);
  std::uint32_t currentEvents(std::uint32_t wanted) const;
  std::uint32_t waitUntil(std::unique_lock<std::mutex>& lock, std::uint32_t timeoutMs,
                          const std::function<bool()>& over);

  std::mutex mutex_;
  std::condition_variable changed_;
  OpenState open_;
  std::deque<std::uint8_t> queue_;
  Transfer read_;
  Transfer write_;
  EventWaits eventWaits_;
  Dcb settings_{};
  bool dtr_ = false;
  bool rts_ = false;
  // Counts purges of the output, so that a flush sees one that happened while it waited.
  std::uint64_t outputPurges_ = 0;
};

bool MemoryLoopDevice::whileOpen(const std::function<void()>& change) {
  std::lock_guard lock(mutex_);
  if (!open_.check())
    return false;
  change();
  return true;
}

bool MemoryLoopDevice::close() {
  std::lock_guard lock(mutex_);
  if (!open_.close())
    return false;
  endPending(read_, write_, eventWaits_);
  changed_.notify_all();
  return true;
}

bool MemoryLoopDevice::setCommState(const Dcb& dcb) {
  std::lock_guard lock(mutex_);
  if (!open_.check())
    return false;
  if (!line::isValid(dcb)) {
    setLastError(host::ErrorInvalidArgument);
    return false;
  }
  settings_ = dcb;
  line::LineDrive drive = line::lineDriveFor(dcb);
  dtr_ = drive.dtr.value_or(dtr_);
  rts_ = drive.rts.value_or(rts_);
  return true;
}

bool MemoryLoopDevice::escapeCommFunction(std::uint32_t function) {
  std::lock_guard lock(mutex_);
  if (!open_.check())
    return false;
  switch (function) {
    case SetRts:
    case ClrRts:
      rts_ = function == SetRts;
      return true;
    case SetDtr:
    case ClrDtr:
      dtr_ = function == SetDtr;
      return true;
    default:
      setLastError(host::ErrorInvalidArgument);
      return false;
  }
}

bool MemoryLoopDevice::purgeComm(std::uint32_t flags) {
  std::lock_guard lock(mutex_);
  if (!open_.check())
    return false;
  if ((flags & PurgeTxAbort) && write_.pending)
    finish(write_, ErrorOperationAborted);
  if ((flags & PurgeRxAbort) && read_.pending)
    finish(read_, ErrorOperationAborted);
  // Written bytes are received at once, so there is no output to clear.
  if (flags & PurgeRxClear)
    queue_.clear();
  if (flags & (PurgeTxAbort | PurgeTxClear))
    ++outputPurges_;
  settle();
  return true;
}

bool MemoryLoopDevice::flushFileBuffers(std::uint32_t timeoutMs) {
  std::unique_lock lock(mutex_);
  const std::uint64_t purgesBefore = outputPurges_;
  std::uint32_t result =
      waitUntil(lock, timeoutMs, [&] { return !write_.pending || outputPurges_ != purgesBefore; });
  if (result == WaitFailed)
    return false;
  int error = result == WaitTimeout           ? static_cast<int>(WaitTimeout)
              : outputPurges_ != purgesBefore ? ErrorOperationAborted
                                              : 0;
  if (error != 0)
    setLastError(error);
  return error == 0;
}

bool MemoryLoopDevice::start(Transfer& transfer, std::uint8_t* data, std::uint32_t length,
                             const Overlapped& overlapped, std::uint32_t& count) {
  std::lock_guard lock(mutex_);
  if (!open_.check())
    return false;
  if (transfer.pending) {
    setLastError(host::ErrorBusy);
    return false;
  }
  forgetCompleted(&overlapped);
  transfer = Transfer{&overlapped, data, length, 0, true, 0};
  settle();
  if (!transfer.pending) {
    // Completed at once; the record stays collectable like that of a pending one.
    count = transfer.done;
    return true;
  }
  count = 0;
  setLastError(ErrorIoPending);
  return false;
}

void MemoryLoopDevice::forgetCompleted(const Overlapped* record) {
  read_.forgetIfCompleted(record);
  write_.forgetIfCompleted(record);
  eventWaits_.forgetCompleted(record);
}

void MemoryLoopDevice::settle() {
  while (moveBytes()) {
  }
  if (read_.pending && read_.done == read_.length)
    finish(read_, 0);
  if (write_.pending && write_.done == write_.length)
    finish(write_, 0);
  eventWaits_.completeHeld([this](std::uint32_t wanted) { return currentEvents(wanted); });
  changed_.notify_all();
}

// Moves what it can from the pending write into the queue and from the queue into the pending
// read; true when anything moved.
bool MemoryLoopDevice::moveBytes() {
  bool moved = false;
  if (write_.pending && queue_.size() < QueueBytes) {
    std::size_t take =
        std::min<std::size_t>(write_.length - write_.done, QueueBytes - queue_.size());
    queue_.insert(queue_.end(), write_.data + write_.done, write_.data + write_.done + take);
    write_.done += static_cast<std::uint32_t>(take);
    moved = moved || take > 0;
  }
  if (read_.pending && !queue_.empty()) {
    std::size_t take = std::min<std::size_t>(read_.length - read_.done, queue_.size());
    std::copy_n(queue_.begin(), take, read_.data + read_.done);
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(take));
    read_.done += static_cast<std::uint32_t>(take);
    moved = moved || take > 0;
  }
  return moved;
}

void MemoryLoopDevice::finish(Transfer& transfer, int error) {
  transfer.end(error);
  changed_.notify_all();
}

bool MemoryLoopDevice::getOverlappedResult(Overlapped& overlapped, std::uint32_t& count,
                                           bool wait) {
  std::unique_lock lock(mutex_);
  if (!open_.check())
    return false;
  return collectOutcome(
      lock,
      [this](auto& held, std::uint32_t timeoutMs, auto done) {
        return waitUntil(held, timeoutMs, done);
      },
      overlapped, wait, count, eventWaits_, read_, write_);
}

bool MemoryLoopDevice::clearCommError(std::uint32_t& errors, ComStat* status) {
  errors = 0;
  return whileOpen([&] {
    if (status)
      *status = ComStat{static_cast<std::uint32_t>(queue_.size()),
                        write_.pending ? write_.length - write_.done : 0};
  });
}

bool MemoryLoopDevice::setCommMask(std::uint32_t mask) {
  return whileOpen([&] {
    eventWaits_.setCallerMask(mask);
    changed_.notify_all();
  });
}

bool MemoryLoopDevice::waitCommEvent(std::uint32_t& mask, Overlapped& overlapped,
                                     const std::shared_ptr<Event>& event) {
  std::lock_guard lock(mutex_);
  if (!open_.check())
    return false;
  forgetCompleted(&overlapped);
  if (!beginEventWait(eventWaits_, overlapped, mask, event,
                      [this](std::uint32_t wanted) { return currentEvents(wanted); }))
    return false;
  changed_.notify_all();
  return true;
}

std::uint32_t MemoryLoopDevice::currentEvents(std::uint32_t wanted) const {
  return ((wanted & EvRxChar) && !queue_.empty() ? EvRxChar : 0) |
         ((wanted & EvTxEmpty) && !write_.pending ? EvTxEmpty : 0);
}

std::uint32_t MemoryLoopDevice::waitUntil(std::unique_lock<std::mutex>& lock,
                                          std::uint32_t timeoutMs,
                                          const std::function<bool()>& over) {
  auto ended = [&] { return open_.isClosed() || over(); };
  if (timeoutMs == Infinite)
    changed_.wait(lock, ended);
  else if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ended))
    return WaitTimeout;
  if (!open_.check())
    return WaitFailed;
  return WaitObject0;
}

}  // namespace

std::shared_ptr<Device> openLoopDevice(const std::string& name) {
  if (name.size() != LoopScheme.size())
    return host::openPort(name);
  return std::make_shared<MemoryLoopDevice>();
}

}  // namespace quillet::os
