#include "tests/support/FakeDevice.h"

#include "engine/os/Comm_p.h"
#include "engine/os/DcbRules_p.h"
#include "engine/os/EventWaits_p.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <utility>

namespace quillet::test {

namespace {

// Not owned: the FakeClock constructor sets it and the destructor clears it. waitUntil reads it to
// choose between simulated and real time.
std::atomic<FakeClock*> installedClock{nullptr};

// `buffer` belongs to the caller and must stay valid until the read completes or is aborted; `got`
// counts the bytes already copied into it.
struct PendingRead {
  os::Overlapped* record;
  char* buffer;
  std::uint32_t length;
  std::uint32_t got;
};

// Holds its own copy of the bytes, so the caller's buffer may change while the write is held.
struct PendingWrite {
  os::Overlapped* record;
  std::string bytes;
};

// `count` is kept for failures too: an aborted read reports the part it had received.
struct Outcome {
  bool ok;
  int error;
  std::uint32_t count;
};

// What getCommState reports until a test or the engine sets something else. Opening and closing do
// not bring these values back.
os::Dcb driverDefaults() {
  os::Dcb dcb{};
  dcb.DCBlength = sizeof(os::Dcb);
  dcb.BaudRate = 9600;
  dcb.Flags = os::dcb::Binary;
  dcb.ByteSize = 8;
  dcb.XonLim = 2048;
  dcb.XoffLim = 512;
  dcb.XonChar = 17;
  dcb.XoffChar = 19;
  return dcb;
}

}  // namespace

struct FakeDevice::State {
  // The members below take no lock themselves; the FakeDevice methods hold this mutex around them.
  // One condition variable serves all the waits, so a waiter must recheck its own condition after
  // waking.
  mutable std::mutex mutex;
  std::condition_variable changed;

  bool open = false;
  bool hungUp = false;
  bool holding = false;
  std::string input;
  // Only bytes that have left the device: a held write is added when it is released, an aborted
  // one not at all.
  std::string written;
  std::vector<std::string> calls;
  std::map<Call, int> failOnce;
  std::map<Call, int> failEvery;
  os::Dcb dcb = driverDefaults();
  // Stands for a driver that alters what it was asked for; setCommState runs it on the stored
  // settings.
  std::function<void(os::Dcb&)> keepOther;
  bool dtr = false;
  bool rts = false;
  bool breakOn = false;
  std::uint32_t modem = 0;
  std::uint32_t errors = 0;
  std::uint32_t lastMask = 0;  // set by any thread, for `commMask`
  os::LineErrorCounts counts{};
  std::uint32_t inQueue = 0;
  os::CommTimeouts timeouts{};

  std::deque<PendingRead> reads;
  std::deque<PendingWrite> writes;
  // Each thread's mask and event wait, as the real backends keep them.
  os::EventWaits eventWaits;
  // Keyed by the record's address, so a transfer that reuses a record must first erase the old
  // result.
  std::map<const os::Overlapped*, Outcome> outcomes;

  using Lock = std::unique_lock<std::mutex>;

  void log(std::string line) { calls.push_back(std::move(line)); }

  // Consumes a scripted failure of `call`; true (with the last error set) when the call fails.
  bool failing(Call call) {
    // A one-time failure outranks a standing one. Error 0 means success, yet its one-time entry is
    // still used up, so failNext(call, 0) lets one call through a standing failure.
    int error = 0;
    if (auto once = failOnce.find(call); once != failOnce.end()) {
      error = once->second;
      failOnce.erase(once);
    } else if (auto every = failEvery.find(call); every != failEvery.end()) {
      error = every->second;
    }
    if (error == 0)
      return false;
    os::setLastError(error);
    return true;
  }

  // Returns false so that a caller can set the error and give its result in one expression.
  bool fail(int error) {
    os::setLastError(error);
    return false;
  }

  void finish(const os::Overlapped* record, bool ok, int error, std::uint32_t count) {
    outcomes[record] = Outcome{ok, error, count};
    changed.notify_all();
  }

  // Completes every pending event wait whose mask holds `occurred`.
  void completeEvents(std::uint32_t occurred) {
    // The lambda gives the part of the wait's mask that has occurred, or 0 where the two share no
    // bit.
    eventWaits.completeHeld([occurred](std::uint32_t wanted) { return wanted & occurred; });
    changed.notify_all();
  }

  // Serves reads strictly in the order they were queued. With input "abcdef" and two reads of 4,
  // the first completes with "abcd"; the second takes "ef", has 2 of 4, and stays at the front for
  // later input.
  void feedReads() {
    while (!reads.empty() && !input.empty()) {
      PendingRead& read = reads.front();
      std::size_t take = std::min<std::size_t>(read.length - read.got, input.size());
      std::memcpy(read.buffer + read.got, input.data(), take);
      input.erase(0, take);
      read.got += static_cast<std::uint32_t>(take);
      // A read that is still short has emptied the input, so there is nothing for those behind it.
      if (read.got < read.length)
        break;
      finish(read.record, true, 0, read.got);
      reads.pop_front();
    }
    // Only bytes that no read took raise the receive event.
    if (!input.empty())
      completeEvents(os::EvRxChar);
  }

  void releaseWrites() {
    // Noted before the queue is cleared, so that releasing an empty queue raises no transmit
    // event.
    bool any = !writes.empty();
    for (auto& write : writes) {
      written += write.bytes;
      finish(write.record, true, 0, static_cast<std::uint32_t>(write.bytes.size()));
    }
    writes.clear();
    if (any)
      completeEvents(os::EvTxEmpty);
  }

  // Bytes already copied to an aborted read stay in its buffer and are counted in its outcome;
  // they do not go back to the input.
  void abortReads(int error) {
    for (auto& read : reads)
      finish(read.record, false, error, read.got);
    reads.clear();
  }

  // An aborted write reports 0 bytes, since a held write has sent nothing.
  void abortWrites(int error) {
    for (auto& write : writes)
      finish(write.record, false, error, 0);
    writes.clear();
  }

  std::size_t outQueue() const {
    std::size_t bytes = 0;
    for (const auto& write : writes)
      bytes += write.bytes.size();
    return bytes;
  }

  // Waits until `done` holds; a finite time-out under a FakeClock runs out at once.
  template <typename Done>
  bool waitUntil(Lock& lock, std::uint32_t timeoutMs, Done done) {
    // Tested first, so that a condition that already holds succeeds even with a time-out of 0 and
    // leaves the fake clock where it was.
    if (done())
      return true;
    // An infinite wait really blocks, fake clock or not, so another thread must bring the
    // condition about.
    if (timeoutMs == os::Infinite) {
      changed.wait(lock, done);
      return true;
    }
    // The clock takes its own mutex while the device's is held: the order of locking is device,
    // then clock.
    if (FakeClock* clock = installedClock.load()) {
      clock->advance(timeoutMs);
      return false;
    }
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
  }

  // Collects an event wait; only its collection forgets it, so `wait` stays valid meanwhile.
  // A device that hung up has no events: collecting fails with its error, as on a port.
  bool collectEvent(Lock& lock, os::EventWaits::Wait* eventWait, bool wait) {
    // A wait that is still pending is not forgotten here, so the caller can ask again later.
    if (eventWait->pending && !wait)
      return fail(os::ErrorIoPending);
    // The device's mutex is released during this wait, which lets a test push input or hang up
    // from another thread.
    changed.wait(lock, [eventWait] { return !eventWait->pending; });
    // Input that came before the hang-up is still there to be read.
    const bool heldInput =
        eventWait->mask != nullptr && (*eventWait->mask & os::EvRxChar) != 0 && !input.empty();
    // `heldInput` had to be worked out before this, because erasing the wait ends the use of its
    // pointer.
    eventWaits.erase(eventWait);
    // fail() runs only when the device hung up and no waited-for input is left; otherwise the
    // condition is true before reaching it.
    return !hungUp || heldInput || fail(EIO);
  }
};

std::shared_ptr<FakeDevice::State> FakeDevice::makeState() {
  return std::make_shared<State>();
}

// --- Playing the device ---

void FakeDevice::pushInput(const std::string& bytes) {
  // Bytes pushed after the hang-up are dropped. Those pushed before it stay readable.
  std::lock_guard lock(state_->mutex);
  if (state_->hungUp)
    return;
  state_->input += bytes;
  state_->feedReads();
  state_->changed.notify_all();
}

void FakeDevice::setModemStatus(std::uint32_t msBits) {
  // Changes only what getCommModemStatus reports; no event wait completes because of it.
  std::lock_guard lock(state_->mutex);
  state_->modem = msBits;
}

void FakeDevice::raiseErrors(std::uint32_t ceFlags) {
  std::lock_guard lock(state_->mutex);
  // Flags gather here until clearCommError takes them.
  state_->errors |= ceFlags;
}

void FakeDevice::countLineErrors(const os::LineErrorCounts& more) {
  std::lock_guard lock(state_->mutex);
  // Counts add up while the error flags merely stay set: two framing errors add 2 to the count and
  // set CeFrame once. Breaks are counted without an error flag.
  os::LineErrorCounts& counts = state_->counts;
  counts.overrun += more.overrun;
  counts.bufferOverrun += more.bufferOverrun;
  counts.parity += more.parity;
  counts.framing += more.framing;
  counts.breaks += more.breaks;
  state_->errors |= (more.overrun ? os::CeOverrun : 0u) | (more.bufferOverrun ? os::CeRxOver : 0u) |
                    (more.parity ? os::CeRxParity : 0u) | (more.framing ? os::CeFrame : 0u);
}

void FakeDevice::holdWrites(bool hold) {
  std::lock_guard lock(state_->mutex);
  // Turning the hold off sends the queued writes in their order; turning it on affects only writes
  // that follow.
  state_->holding = hold;
  if (!hold)
    state_->releaseWrites();
}

void FakeDevice::failNext(Call call, int error) {
  std::lock_guard lock(state_->mutex);
  // Holds one failure per call: a second one set before the first is used replaces it.
  state_->failOnce[call] = error;
}

void FakeDevice::failAlways(Call call, int error) {
  std::lock_guard lock(state_->mutex);
  if (error == 0)
    state_->failEvery.erase(call);
  else
    state_->failEvery[call] = error;
}

void FakeDevice::hangUp() {
  std::lock_guard lock(state_->mutex);
  // The unread input is left in place on purpose, since reads and event waits may still deliver
  // it. Opening the device again does not reset this flag.
  state_->hungUp = true;
  state_->abortReads(EIO);
  state_->abortWrites(EIO);
  // Every pending event wait ends at once, and its collection fails.
  state_->eventWaits.completeAll(0);
  state_->changed.notify_all();
}

// Bypasses the validity check, the call log and the DTR and RTS levels that setCommState applies.
void FakeDevice::setDcb(const os::Dcb& dcb) {
  std::lock_guard lock(state_->mutex);
  state_->dcb = dcb;
}

// `change` runs with the device's mutex held, so it must not call back into this device, which
// would deadlock.
void FakeDevice::keepOtherSettings(std::function<void(os::Dcb&)> change) {
  std::lock_guard lock(state_->mutex);
  state_->keepOther = std::move(change);
}

// --- What the engine did ---

std::string FakeDevice::written() const {
  std::lock_guard lock(state_->mutex);
  return state_->written;
}

std::string FakeDevice::takeWritten() {
  std::lock_guard lock(state_->mutex);
  // Reads and empties under one lock, so bytes written by another thread fall either into this
  // result or into the next.
  return std::exchange(state_->written, {});
}

std::vector<std::string> FakeDevice::calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}

void FakeDevice::clearCalls() {
  std::lock_guard lock(state_->mutex);
  state_->calls.clear();
}

os::Dcb FakeDevice::dcb() const {
  std::lock_guard lock(state_->mutex);
  return state_->dcb;
}

bool FakeDevice::dtr() const {
  std::lock_guard lock(state_->mutex);
  return state_->dtr;
}

bool FakeDevice::rts() const {
  std::lock_guard lock(state_->mutex);
  return state_->rts;
}

bool FakeDevice::breakOn() const {
  std::lock_guard lock(state_->mutex);
  return state_->breakOn;
}

bool FakeDevice::closed() const {
  // Also true of a device that has not been opened yet.
  std::lock_guard lock(state_->mutex);
  return !state_->open;
}

std::uint32_t FakeDevice::commMask() const {
  std::lock_guard lock(state_->mutex);
  // Back to 0 after each open and close.
  return state_->lastMask;
}

std::uint32_t FakeDevice::inQueueSize() const {
  std::lock_guard lock(state_->mutex);
  // The size that setupComm asked for, not the number of bytes waiting.
  return state_->inQueue;
}

os::CommTimeouts FakeDevice::timeouts() const {
  std::lock_guard lock(state_->mutex);
  return state_->timeouts;
}

std::size_t FakeDevice::pendingWrite() const {
  std::lock_guard lock(state_->mutex);
  return state_->outQueue();
}

// --- Sessions ---

bool FakeDevice::open() {
  std::lock_guard lock(state_->mutex);
  // A scripted failure comes before the check for a device in use, and an open that fails leaves
  // no "open" in the log.
  if (state_->failing(Call::Open))
    return false;
  if (state_->open)
    return state_->fail(EBUSY);
  state_->open = true;
  // Only masks, event waits and line error counts start afresh. Unread input, settings, written
  // bytes and scripted failures carry over, so a test can prepare them before the engine opens the
  // port.
  state_->lastMask = 0;
  state_->eventWaits = os::EventWaits{};
  state_->counts = {};
  state_->log("open");
  return true;
}

bool FakeDevice::close() {
  std::lock_guard lock(state_->mutex);
  state_->log("close");
  state_->open = false;
  // Pending work is ended and the waiters are woken, so that a thread blocked in an event wait
  // does not outlive the session.
  state_->abortReads(os::ErrorOperationAborted);
  state_->abortWrites(os::ErrorOperationAborted);
  state_->eventWaits.completeAll(0);
  state_->changed.notify_all();
  state_->lastMask = 0;
  state_->outcomes.clear();
  // Checked last, so that the device is closed even when the call is scripted to report a failure.
  return !state_->failing(Call::Close);
}

// --- Settings ---

bool FakeDevice::setupComm(std::uint32_t inQueue, std::uint32_t outQueue) {
  std::lock_guard lock(state_->mutex);
  // Logged before the scripted failure is looked up, as in the operations below, so a test sees
  // failed attempts too. `outQueue` appears only in this log line.
  state_->log("setupComm " + std::to_string(inQueue) + " " + std::to_string(outQueue));
  if (state_->failing(Call::SetupComm))
    return false;
  state_->inQueue = inQueue;
  return true;
}

bool FakeDevice::setCommTimeouts(const os::CommTimeouts& timeouts) {
  std::lock_guard lock(state_->mutex);
  state_->log("setCommTimeouts " + std::to_string(timeouts.ReadIntervalTimeout) + " " +
              std::to_string(timeouts.ReadTotalTimeoutMultiplier) + " " +
              std::to_string(timeouts.ReadTotalTimeoutConstant) + " " +
              std::to_string(timeouts.WriteTotalTimeoutMultiplier) + " " +
              std::to_string(timeouts.WriteTotalTimeoutConstant));
  if (state_->failing(Call::SetCommTimeouts))
    return false;
  // Reached only on success: a failed call leaves the former time-outs in force.
  state_->timeouts = timeouts;
  return true;
}

bool FakeDevice::getCommState(os::Dcb& dcb) {
  std::lock_guard lock(state_->mutex);
  state_->log("getCommState");
  if (state_->failing(Call::GetCommState))
    return false;
  dcb = state_->dcb;
  return true;
}

bool FakeDevice::setCommState(const os::Dcb& dcb) {
  std::lock_guard lock(state_->mutex);
  state_->log("setCommState");
  if (state_->failing(Call::SetCommState))
    return false;
  // Settings that are refused leave both the stored ones and the line levels as they were.
  if (!os::line::isValid(dcb))
    return state_->fail(EINVAL);
  // keepOther alters the stored copy only; the line levels below follow the settings as requested.
  state_->dcb = dcb;
  if (state_->keepOther)
    state_->keepOther(state_->dcb);
  // Handshake modes leave the line raised until the flow control drops it; toggle rests low.
  std::uint32_t dtrField = dcb.Flags & 0x30;
  // Flags of 0x2010 raise both lines; 0x3000 is the toggle mode with DTR disabled and leaves both
  // low.
  std::uint32_t rtsField = dcb.Flags & 0x3000;
  state_->dtr = dtrField != 0;
  state_->rts = rtsField == 0x1000 || rtsField == 0x2000;
  return true;
}

bool FakeDevice::purgeComm(std::uint32_t flags) {
  std::lock_guard lock(state_->mutex);
  state_->log("purge " + std::to_string(flags));
  if (state_->failing(Call::PurgeComm))
    return false;
  // Aborted writes leave the output empty, as released ones do.
  if ((flags & os::PurgeTxAbort) && !state_->writes.empty()) {
    // The writes must be gone before the event is raised, so that whoever it wakes finds an empty
    // output queue.
    state_->abortWrites(os::ErrorOperationAborted);
    state_->completeEvents(os::EvTxEmpty);
  }
  if (flags & os::PurgeRxAbort)
    state_->abortReads(os::ErrorOperationAborted);
  // Separate from the abort: with PurgeRxAbort alone the unread input is kept.
  if (flags & os::PurgeRxClear)
    state_->input.clear();
  return true;
}

bool FakeDevice::flushFileBuffers(std::uint32_t timeoutMs) {
  // A unique_lock, because waitUntil has to release the mutex while it blocks.
  State::Lock lock(state_->mutex);
  state_->log("flush " + std::to_string(timeoutMs));
  if (state_->failing(Call::Flush))
    return false;
  // Done once no write is held, whether released or aborted. A time-out is reported as the error
  // WaitTimeout.
  if (!state_->waitUntil(lock, timeoutMs, [this] { return state_->writes.empty(); }))
    return state_->fail(static_cast<int>(os::WaitTimeout));
  return true;
}

// --- Transfers ---

bool FakeDevice::readFile(void* buffer, std::uint32_t length, std::uint32_t& count,
                          os::Overlapped& overlapped) {
  std::lock_guard lock(state_->mutex);
  state_->log("read " + std::to_string(length));
  count = 0;
  if (state_->failing(Call::Read))
    return false;
  // An empty read succeeds with count 0 and queues nothing.
  if (length == 0)
    return true;
  // What came before the hang-up is still read; a read that wants more fails.
  if (state_->hungUp && state_->input.size() < length) {
    // With 3 bytes left and 8 wanted, this read succeeds with 3 and the next fails with EIO. Where
    // enough bytes are left, the usual path below serves the read in full.
    count = static_cast<std::uint32_t>(state_->input.size());
    std::memcpy(buffer, state_->input.data(), count);
    state_->input.clear();
    return count > 0 || state_->fail(EIO);
  }
  // Without this, the lookup below would take the result of an earlier transfer on the same record
  // for this one.
  state_->outcomes.erase(&overlapped);
  // Queued before feeding, so that reads already waiting get their bytes first.
  state_->reads.push_back(PendingRead{&overlapped, static_cast<char*>(buffer), length, 0});
  state_->feedReads();
  // A result that is there already is handed over at once and removed, leaving nothing to collect.
  // Otherwise the call returns false with ErrorIoPending, the normal answer for a read under way.
  auto done = state_->outcomes.find(&overlapped);
  if (done == state_->outcomes.end())
    return state_->fail(os::ErrorIoPending);
  count = done->second.count;
  state_->outcomes.erase(done);
  return true;
}

bool FakeDevice::writeFile(const void* buffer, std::uint32_t length, std::uint32_t& count,
                           os::Overlapped& overlapped) {
  std::lock_guard lock(state_->mutex);
  state_->log("write " + std::to_string(length));
  count = 0;
  if (state_->failing(Call::Write))
    return false;
  if (state_->hungUp)
    return state_->fail(EIO);
  std::string bytes(static_cast<const char*>(buffer), length);
  state_->outcomes.erase(&overlapped);
  // Held writes stay pending until released or aborted. Others complete within the call, so they
  // leave no outcome to collect and raise no transmit event.
  if (state_->holding) {
    state_->writes.push_back(PendingWrite{&overlapped, std::move(bytes)});
    return state_->fail(os::ErrorIoPending);
  }
  state_->written += bytes;
  count = length;
  return true;
}

std::uint32_t FakeDevice::waitForTransfers(std::uint32_t timeoutMs) {
  State::Lock lock(state_->mutex);
  state_->log("waitTransfers " + std::to_string(timeoutMs));
  // Waits for both queues to empty but collects nothing: results stay until getOverlappedResult
  // asks for them.
  bool done = state_->waitUntil(lock, timeoutMs,
                                [this] { return state_->reads.empty() && state_->writes.empty(); });
  return done ? os::WaitObject0 : os::WaitTimeout;
}

bool FakeDevice::getOverlappedResult(os::Overlapped& overlapped, std::uint32_t& count, bool wait) {
  State::Lock lock(state_->mutex);
  state_->log(std::string("overlappedResult ") + (wait ? "1" : "0"));
  count = 0;
  // Event waits are looked up first, since they are not in the transfer queues or the outcomes.
  if (os::EventWaits::Wait* eventWait = state_->eventWaits.withRecord(&overlapped))
    return state_->collectEvent(lock, eventWait, wait);
  auto finished = [&] { return state_->outcomes.contains(&overlapped); };
  // A record that is neither finished nor queued gets EINVAL; waiting on it would have no end.
  bool known = finished();
  for (const auto& read : state_->reads)
    known = known || read.record == &overlapped;
  for (const auto& write : state_->writes)
    known = known || write.record == &overlapped;
  if (!known)
    return state_->fail(EINVAL);
  if (!finished()) {
    if (!wait)
      return state_->fail(os::ErrorIoPending);
    state_->changed.wait(lock, finished);
  }
  // Copied before the entry is erased. A result is collected once: asking again for the same
  // record gives EINVAL.
  Outcome outcome = state_->outcomes[&overlapped];
  state_->outcomes.erase(&overlapped);
  count = outcome.count;
  // `count` is already set, so a failed transfer still tells how much it moved.
  return outcome.ok || state_->fail(outcome.error);
}

// --- Events and status ---

bool FakeDevice::clearCommError(std::uint32_t& errors, os::ComStat* status) {
  std::lock_guard lock(state_->mutex);
  state_->log("clearCommError");
  if (state_->failing(Call::ClearCommError))
    return false;
  // After a hang-up this succeeds only while the caller asks for the status and input remains,
  // which lets a reader drain the rest before it meets EIO.
  if (state_->hungUp && (!status || state_->input.empty()))
    return state_->fail(EIO);
  // Reading clears: the same error is not reported twice.
  errors = std::exchange(state_->errors, 0u);
  if (status) {
    status->cbInQue = static_cast<std::uint32_t>(state_->input.size());
    status->cbOutQue = static_cast<std::uint32_t>(state_->outQueue());
  }
  return true;
}

bool FakeDevice::setCommMask(std::uint32_t mask) {
  std::lock_guard lock(state_->mutex);
  state_->log("setCommMask " + std::to_string(mask));
  if (state_->failing(Call::SetCommMask))
    return false;
  // Kept beside the per-thread mask so that a test can read the latest one from its own thread.
  state_->lastMask = mask;
  state_->eventWaits.setCallerMask(mask);
  state_->changed.notify_all();
  return true;
}

bool FakeDevice::waitCommEvent(std::uint32_t& mask, os::Overlapped& overlapped,
                               const std::shared_ptr<os::Event>& event) {
  std::lock_guard lock(state_->mutex);
  state_->log("waitCommEvent");
  if (state_->failing(Call::WaitCommEvent))
    return false;
  state_->outcomes.erase(&overlapped);
  // A finished wait on this record is dropped before the new one begins, so that a later
  // collection finds the new one.
  state_->eventWaits.forgetCompleted(&overlapped);
  os::EventWaits::Wait* added = state_->eventWaits.begin(overlapped, mask, event);
  if (!added)
    return false;
  // What came before a hang-up is still there to be waited for; after it, a wait fails at once.
  if ((added->wanted & os::EvRxChar) && !state_->input.empty()) {
    os::EventWaits::complete(*added, os::EvRxChar);
    return true;
  }
  if (state_->hungUp) {
    // The wait was already added by begin(), so it is taken out again; otherwise it would stay
    // pending on a dead device.
    state_->eventWaits.erase(added);
    return state_->fail(EIO);
  }
  return state_->fail(os::ErrorIoPending);
}

// Waits until the calling thread has no pending event wait, so it returns at once if there is
// none. The wait itself is left for getOverlappedResult to collect.
std::uint32_t FakeDevice::awaitCommEvent(std::uint32_t timeoutMs) {
  State::Lock lock(state_->mutex);
  state_->log("awaitCommEvent " + std::to_string(timeoutMs));
  bool done =
      state_->waitUntil(lock, timeoutMs, [this] { return !state_->eventWaits.pendingOfCaller(); });
  return done ? os::WaitObject0 : os::WaitTimeout;
}

// Finds the wait by its event instead of by the calling thread. It is logged under the same name
// as awaitCommEvent, so the log does not tell the two apart.
std::uint32_t FakeDevice::awaitCommEventOf(const os::Event& event, std::uint32_t timeoutMs) {
  State::Lock lock(state_->mutex);
  state_->log("awaitCommEvent " + std::to_string(timeoutMs));
  bool done =
      state_->waitUntil(lock, timeoutMs, [&] { return !state_->eventWaits.pendingWith(event); });
  return done ? os::WaitObject0 : os::WaitTimeout;
}

bool FakeDevice::getLineErrorCounts(os::LineErrorCounts& counts) {
  std::lock_guard lock(state_->mutex);
  state_->log("lineErrorCounts");
  if (state_->failing(Call::LineErrorCounts))
    return false;
  // Totals since the last open; unlike the error flags, they are not cleared by reading.
  counts = state_->counts;
  return true;
}

bool FakeDevice::getCommModemStatus(std::uint32_t& status) {
  std::lock_guard lock(state_->mutex);
  state_->log("modemStatus");
  if (state_->failing(Call::GetModemStatus))
    return false;
  // Only what setModemStatus gave: DTR and RTS are not looped back into it.
  status = state_->modem;
  return true;
}

bool FakeDevice::escapeCommFunction(std::uint32_t function) {
  std::lock_guard lock(state_->mutex);
  state_->log("escape " + std::to_string(function));
  if (state_->failing(Call::Escape))
    return false;
  // Only the four line functions are taken. A break has its own two calls, and any other value
  // fails with EINVAL.
  switch (function) {
    case os::SetRts:
    case os::ClrRts:
      state_->rts = function == os::SetRts;
      return true;
    case os::SetDtr:
    case os::ClrDtr:
      state_->dtr = function == os::SetDtr;
      return true;
    default:
      return state_->fail(EINVAL);
  }
}

bool FakeDevice::setCommBreak() {
  std::lock_guard lock(state_->mutex);
  state_->log("setBreak");
  if (state_->failing(Call::SetBreak))
    return false;
  state_->breakOn = true;
  return true;
}

bool FakeDevice::clearCommBreak() {
  std::lock_guard lock(state_->mutex);
  state_->log("clearBreak");
  if (state_->failing(Call::ClearBreak))
    return false;
  state_->breakOn = false;
  return true;
}

// --- The backend ---

struct FakeBackend::Registry {
  // Guards the maps only; each device has its own mutex.
  mutable std::mutex mutex;
  std::map<std::string, std::shared_ptr<FakeDevice>> devices;
  std::map<std::string, int> openFailures;
  std::map<std::string, int> opens;

  std::shared_ptr<os::Device> open(const std::string& name) {
    std::shared_ptr<FakeDevice> device;
    {
      std::lock_guard lock(mutex);
      // Indexing adds a 0 entry for a name not seen before, and 0 means that no failure is
      // scripted.
      if (int error = openFailures[name]; error != 0) {
        os::setLastError(error);
        return nullptr;
      }
      auto found = devices.find(name);
      if (found == devices.end()) {
        os::setLastError(ENOENT);
        return nullptr;
      }
      // The pointer is copied out so that the device is opened without the registry's lock, and
      // the two mutexes are not held together.
      device = found->second;
    }
    if (!device->open())
      return nullptr;
    std::lock_guard lock(mutex);
    // Counts successes only; scripted failures, unknown names and busy devices do not get here.
    ++opens[name];
    return device;
  }
};

FakeBackend::FakeBackend() : registry_(std::make_shared<Registry>()) {
  // The registered function holds the registry weakly, so it does not keep it alive. While an open
  // runs, the locked pointer does; once the backend is gone, a name fails with ENOENT.
  std::weak_ptr<Registry> weak = registry_;
  os::registerBackend("fake://", [weak](const std::string& name) -> std::shared_ptr<os::Device> {
    if (auto registry = weak.lock())
      return registry->open(name);
    os::setLastError(ENOENT);
    return nullptr;
  });
}

FakeBackend::~FakeBackend() {
  os::unregisterBackend("fake://");
}

std::shared_ptr<FakeDevice> FakeBackend::add(const std::string& name) {
  std::lock_guard lock(registry_->mutex);
  // Adding a name twice gives the same device, with its state intact.
  auto& device = registry_->devices[name];
  if (!device)
    device = std::make_shared<FakeDevice>();
  return device;
}

void FakeBackend::failOpen(const std::string& name, int error) {
  std::lock_guard lock(registry_->mutex);
  // Lasts for later opens too, until set to 0, whereas failNext on the device works once.
  registry_->openFailures[name] = error;
}

int FakeBackend::opens(const std::string& name) const {
  std::lock_guard lock(registry_->mutex);
  // Looked up with find, so that asking about an unknown name gives 0 without adding an entry.
  auto found = registry_->opens.find(name);
  return found == registry_->opens.end() ? 0 : found->second;
}

// --- The clock ---

FakeClock::FakeClock(std::uint32_t startMs) : nowMs_(startMs) {
  // There is one slot for the installed clock, so fake clocks must not overlap: the end of either
  // would uninstall both.
  installedClock.store(this);
  os::setClock(this);
}

FakeClock::~FakeClock() {
  os::setClock(nullptr);
  installedClock.store(nullptr);
}

void FakeClock::set(std::uint32_t ms) {
  std::lock_guard lock(mutex_);
  nowMs_ = ms;
}

void FakeClock::advance(std::uint32_t ms) {
  std::lock_guard lock(mutex_);
  nowMs_ += ms;
}

std::uint32_t FakeClock::now() const {
  std::lock_guard lock(mutex_);
  // Keeps the low 32 bits: one millisecond after 4294967295 the tick reads 0, so a test can start
  // near the end to cross the wrap.
  return static_cast<std::uint32_t>(nowMs_);
}

std::vector<std::uint32_t> FakeClock::sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

// No performance counter: the engine's tick then comes from the millisecond count unchanged,
// whereas a division by a counter frequency could land one millisecond short of it.
bool FakeClock::frequency(std::int64_t& perSecond) {
  perSecond = 0;
  return false;
}

bool FakeClock::counter(std::int64_t& value) {
  std::lock_guard lock(mutex_);
  value = static_cast<std::int64_t>(nowMs_);
  return true;
}

std::uint32_t FakeClock::tickCount() {
  return now();
}

void FakeClock::sleep(std::uint32_t ms) {
  std::lock_guard lock(mutex_);
  // Returns at once: the request is recorded and the time moves on by it. advance() moves the time
  // without leaving an entry here.
  sleeps_.push_back(ms);
  nowMs_ += ms;
}

FakeClock* FakeClock::current() {
  // Null while no fake clock is installed.
  return installedClock.load();
}

}  // namespace quillet::test
