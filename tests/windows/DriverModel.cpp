/*
 * Plays a serial driver inside the process: the port code's Win32 calls go through a table of
 * functions, and those that carry the model's handle or path are answered here instead of by the
 * system. Reads, writes and event waits become entries in operations_, each tied to the caller's
 * OVERLAPPED, and end through complete(). The starting call may complete its entry itself;
 * otherwise send(), hangUp(), a cancellation or the worker thread in run() does so later. mutex_
 * guards the shared state, and changed_ wakes the worker and a blocked flush.
 */
#include "tests/windows/DriverModel.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>

namespace quillet::test {

namespace {

using os::win32::CommApi;
using os::win32::systemComm;

// The status codes the model leaves in an OVERLAPPED, and the system error each stands for.
constexpr LONG StatusSuccess = 0;
// The system's HasOverlappedIoCompleted compares Internal with this value, so a caller that polls
// the record sees the operation as pending until complete() replaces it.
constexpr LONG StatusPending = 0x103;
constexpr LONG StatusCancelled = static_cast<LONG>(0xC0000120);
constexpr LONG StatusUnsuccessful = static_cast<LONG>(0xC0000001);

// A status other than success or cancellation becomes ERROR_GEN_FAILURE, which is what operations
// ended by hangUp() report. Pending has no case, so the status must be final before it comes here.
DWORD errorOf(LONG status) {
  switch (status) {
    case StatusSuccess:
      return ERROR_SUCCESS;
    case StatusCancelled:
      return ERROR_OPERATION_ABORTED;
    default:
      return ERROR_GEN_FAILURE;
  }
}

// The field that the system's HasOverlappedIoCompleted reads, written by the model's worker
// while the caller's thread looks.
std::atomic_ref<ULONG_PTR> statusOf(OVERLAPPED& overlapped) {
  return std::atomic_ref<ULONG_PTR>(overlapped.Internal);
}

HANDLE eventOf(const OVERLAPPED& overlapped) {
  // The low bit only asks for no completion packet.
  return reinterpret_cast<HANDLE>(reinterpret_cast<std::uintptr_t>(overlapped.hEvent) &
                                  ~std::uintptr_t{1});
}

// Held while a model is registered or withdrawn and for the whole of threadEnds(), so that a model
// cannot go away under that callback. Where both are needed, it is taken before mutex_.
std::mutex activeMutex;
std::atomic<DriverModel*> active{nullptr};

// Ignores case, as Windows does for device names, so com7 matches COM7. A null path matches
// nothing.
bool sameText(const std::wstring& a, LPCWSTR b) {
  return b && ::CompareStringOrdinal(a.c_str(), -1, b, -1, TRUE) == CSTR_EQUAL;
}

}  // namespace

// One read, write or wait in progress. The buffers and the OVERLAPPED belong to the caller and
// must stay valid until complete() has run, as the entry holds only pointers to them.
struct DriverModel::Operation {
  enum class Kind { Read, Write, Wait };
  Operation(Kind of, OVERLAPPED* record) : kind(of), overlapped(record) {}

  Kind kind;
  OVERLAPPED* overlapped;
  std::uint8_t* buffer = nullptr;
  const std::uint8_t* source = nullptr;
  DWORD length = 0;
  DWORD done = 0;
  DWORD* events = nullptr;
  // Taken when the entry is built, on the calling thread, so that threadExits() can find what an
  // ending thread started.
  DWORD thread = ::GetCurrentThreadId();
  // The total time-out, and the interval time-out between two bytes once one has come.
  std::optional<Clock::time_point> deadline;
  std::chrono::milliseconds gap{0};
  std::optional<Clock::time_point> gapDeadline;
  // Set for the time-out combination that ends a read as soon as it has at least one byte.
  bool endsOnFirstByte = false;
  // Set once cancelled: when the cancellation completes.
  std::optional<Clock::time_point> cancelAt;
};

// The model is entered through plain functions in the backend's table; each looks whether the
// handle is the model's and passes every other one on to the system.
struct DriverModel::Trampolines {
  // claims() takes mutex_ and releases it again, so code that already holds mutex_ must not call
  // this. No lock spans the lookup and the use: the model has to outlive the calls made on its
  // port.
  static DriverModel* of(HANDLE handle) {
    DriverModel* model = active.load();
    return model && model->claims(handle) ? model : nullptr;
  }

  // No handle exists yet, so the path decides. It must have the device prefix that the constructor
  // adds; a bare COM7 goes to the system.
  static HANDLE WINAPI CreateFileW(LPCWSTR path, DWORD access, DWORD share,
                                   LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                   HANDLE templateFile) {
    DriverModel* model = active.load();
    if (model && sameText(model->path_, path))
      return model->createFile(path);
    return systemComm().CreateFileW(path, access, share, security, disposition, flags,
                                    templateFile);
  }
  static BOOL WINAPI CloseHandle(HANDLE handle) {
    DriverModel* model = of(handle);
    return model ? model->closeHandle() : systemComm().CloseHandle(handle);
  }
  // The model's handle is really an event object, so the system would not call it a character
  // device.
  static DWORD WINAPI GetFileType(HANDLE handle) {
    return of(handle) ? FILE_TYPE_CHAR : systemComm().GetFileType(handle);
  }
  // The requested queue sizes have no effect, as input_ and output_ grow with what they hold.
  static BOOL WINAPI SetupComm(HANDLE handle, DWORD in, DWORD out) {
    DriverModel* model = of(handle);
    if (!model)
      return systemComm().SetupComm(handle, in, out);
    std::lock_guard lock(model->mutex_);
    model->count("SetupComm");
    return !model->gone_ || model->fail(ERROR_BAD_COMMAND);
  }
  static BOOL WINAPI GetCommState(HANDLE handle, LPDCB dcb) {
    DriverModel* model = of(handle);
    if (!model)
      return systemComm().GetCommState(handle, dcb);
    std::lock_guard lock(model->mutex_);
    model->count("GetCommState");
    if (model->gone_)
      return model->fail(ERROR_BAD_COMMAND);
    *dcb = model->dcb_;
    return TRUE;
  }
  static BOOL WINAPI SetCommState(HANDLE handle, LPDCB dcb) {
    DriverModel* model = of(handle);
    return model ? model->setCommState(*dcb) : systemComm().SetCommState(handle, dcb);
  }
  static BOOL WINAPI GetCommTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts) {
    DriverModel* model = of(handle);
    if (!model)
      return systemComm().GetCommTimeouts(handle, timeouts);
    std::lock_guard lock(model->mutex_);
    model->count("GetCommTimeouts");
    if (model->gone_)
      return model->fail(ERROR_BAD_COMMAND);
    *timeouts = model->timeouts_;
    return TRUE;
  }
  static BOOL WINAPI SetCommTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts) {
    DriverModel* model = of(handle);
    return model ? model->setCommTimeouts(*timeouts)
                 : systemComm().SetCommTimeouts(handle, timeouts);
  }
  static BOOL WINAPI PurgeComm(HANDLE handle, DWORD flags) {
    DriverModel* model = of(handle);
    return model ? model->purgeComm(flags) : systemComm().PurgeComm(handle, flags);
  }
  static BOOL WINAPI FlushFileBuffers(HANDLE handle) {
    DriverModel* model = of(handle);
    return model ? model->flushFileBuffers() : systemComm().FlushFileBuffers(handle);
  }
  static BOOL WINAPI ReadFile(HANDLE handle, LPVOID buffer, DWORD length, LPDWORD read,
                              LPOVERLAPPED overlapped) {
    DriverModel* model = of(handle);
    return model ? model->readFile(buffer, length, read, overlapped)
                 : systemComm().ReadFile(handle, buffer, length, read, overlapped);
  }
  static BOOL WINAPI WriteFile(HANDLE handle, LPCVOID buffer, DWORD length, LPDWORD written,
                               LPOVERLAPPED overlapped) {
    DriverModel* model = of(handle);
    return model ? model->writeFile(buffer, length, written, overlapped)
                 : systemComm().WriteFile(handle, buffer, length, written, overlapped);
  }
  static BOOL WINAPI GetOverlappedResult(HANDLE handle, LPOVERLAPPED overlapped, LPDWORD moved,
                                         BOOL wait) {
    DriverModel* model = of(handle);
    return model ? model->getOverlappedResult(overlapped, moved, wait)
                 : systemComm().GetOverlappedResult(handle, overlapped, moved, wait);
  }
  static BOOL WINAPI CancelIoEx(HANDLE handle, LPOVERLAPPED overlapped) {
    DriverModel* model = of(handle);
    return model ? model->cancelIoEx(overlapped) : systemComm().CancelIoEx(handle, overlapped);
  }
  // The argument is a thread, not a port handle, so of() cannot route it. The model answers only
  // if that thread is blocked in its flush.
  static BOOL WINAPI CancelSynchronousIo(HANDLE thread) {
    DriverModel* model = active.load();
    if (model && model->cancelSynchronousIo(thread))
      return TRUE;
    return systemComm().CancelSynchronousIo(thread);
  }
  static BOOL WINAPI ClearCommError(HANDLE handle, LPDWORD errors, LPCOMSTAT status) {
    DriverModel* model = of(handle);
    return model ? model->clearCommError(errors, status)
                 : systemComm().ClearCommError(handle, errors, status);
  }
  static BOOL WINAPI SetCommMask(HANDLE handle, DWORD mask) {
    DriverModel* model = of(handle);
    return model ? model->setCommMask(mask) : systemComm().SetCommMask(handle, mask);
  }
  static BOOL WINAPI WaitCommEvent(HANDLE handle, LPDWORD events, LPOVERLAPPED overlapped) {
    DriverModel* model = of(handle);
    return model ? model->waitCommEvent(events, overlapped)
                 : systemComm().WaitCommEvent(handle, events, overlapped);
  }
  static BOOL WINAPI GetCommModemStatus(HANDLE handle, LPDWORD lines) {
    DriverModel* model = of(handle);
    if (!model)
      return systemComm().GetCommModemStatus(handle, lines);
    std::lock_guard lock(model->mutex_);
    model->count("GetCommModemStatus");
    if (model->gone_)
      return model->fail(ERROR_BAD_COMMAND);
    *lines = MS_CTS_ON | MS_DSR_ON;
    return TRUE;
  }
  static BOOL WINAPI EscapeCommFunction(HANDLE handle, DWORD function) {
    DriverModel* model = of(handle);
    if (!model)
      return systemComm().EscapeCommFunction(handle, function);
    std::lock_guard lock(model->mutex_);
    model->count("EscapeCommFunction");
    if (model->gone_)
      return model->fail(ERROR_BAD_COMMAND);
    // The valid functions are consecutive, from SETXOFF (1) to CLRBREAK (9). They are accepted and
    // counted but change nothing in the model.
    return (function >= SETXOFF && function <= CLRBREAK) || model->fail(ERROR_INVALID_PARAMETER);
  }
  // Counted under EscapeCommFunction, not under its own name. That function locks mutex_ itself,
  // so the lock must be free here.
  static BOOL WINAPI SetCommBreak(HANDLE handle) {
    DriverModel* model = of(handle);
    return model ? EscapeCommFunction(handle, SETBREAK) : systemComm().SetCommBreak(handle);
  }
  static BOOL WINAPI ClearCommBreak(HANDLE handle) {
    DriverModel* model = of(handle);
    return model ? EscapeCommFunction(handle, CLRBREAK) : systemComm().ClearCommBreak(handle);
  }

  static const CommApi Table;
};

// Entries are matched by position. Several share a signature, such as SetCommBreak and
// ClearCommBreak, so a swapped pair would compile and misroute calls.
const CommApi DriverModel::Trampolines::Table{
    CreateFileW,    CloseHandle,     GetFileType,         SetupComm,          GetCommState,
    SetCommState,   GetCommTimeouts, SetCommTimeouts,     PurgeComm,          FlushFileBuffers,
    ReadFile,       WriteFile,       GetOverlappedResult, CancelIoEx,         CancelSynchronousIo,
    ClearCommError, SetCommMask,     WaitCommEvent,       GetCommModemStatus, EscapeCommFunction,
    SetCommBreak,   ClearCommBreak};

namespace {

// Tells the model when a thread that started I/O ends, as the system cancels that I/O then. A
// fiber-local slot's callback runs on each thread that set the slot, as the thread ends; the
// slot holds the thread's id. (Thread-local objects with destructors will not do: MinGW's
// thread-local storage frees them before it runs their destructors.)
void WINAPI threadEnds(PVOID thread) {
  std::lock_guard lock(activeMutex);
  if (DriverModel* model = active.load())
    model->threadExits(static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(thread)));
}

// Called by the functions that start overlapped I/O. The slot is allocated once for the process
// and set once per thread; it is not tied to a model, as threadEnds() looks up the one active at
// that moment. A thread id is never 0, so a null value means that the thread is not yet watched.
void watchThread() {
  static const DWORD slot = ::FlsAlloc(threadEnds);
  if (slot != FLS_OUT_OF_INDEXES && !::FlsGetValue(slot))
    ::FlsSetValue(slot, reinterpret_cast<PVOID>(std::uintptr_t{::GetCurrentThreadId()}));
}

}  // namespace

void DriverModel::threadExits(DWORD thread) {
  std::lock_guard lock(mutex_);
  cancelWhere([thread](const Operation& operation) { return operation.thread == thread; });
}

// The name is widened character by character, which suits plain ASCII names such as COM7. The
// table is installed last, once the worker exists and `active` is set, so that calls coming
// through it find a complete model.
DriverModel::DriverModel(std::string device)
    : path_(L"\\\\.\\" + std::wstring(device.begin(), device.end())) {
  std::lock_guard lock(activeMutex);
  if (active.load())
    throw std::logic_error("one driver model at a time");
  dcb_.DCBlength = sizeof dcb_;
  dcb_.BaudRate = CBR_9600;
  dcb_.ByteSize = 8;
  dcb_.fBinary = TRUE;
  worker_ = std::thread([this] { run(); });
  active.store(this);
  os::win32::setComm(&Trampolines::Table);
}

// The model is withdrawn first, under activeMutex, which also waits for a thread-end callback
// already inside it. stopping_ is set under mutex_ so that the worker cannot test it and then miss
// the wake-up. The join comes after the lock is released, because the worker needs mutex_ to leave
// its wait.
DriverModel::~DriverModel() {
  {
    std::lock_guard lock(activeMutex);
    os::win32::setComm(nullptr);
    active.store(nullptr);
  }
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  worker_.join();
}

// With no port open the model claims nothing, not even a null handle, so calls after closeHandle()
// go to the system.
bool DriverModel::claims(HANDLE handle) const {
  std::lock_guard lock(mutex_);
  return handle_ && handle == handle_;
}

// Expects mutex_ to be held, as calls() and allCalls() read the same map.
void DriverModel::count(const char* function) {
  ++calls_[function];
}

// Returns false so that a caller can set the error and return FALSE in one statement, or write a
// condition followed by || fail(error).
bool DriverModel::fail(DWORD error) {
  ::SetLastError(error);
  return false;
}

// Records the misuse and lets the call go ahead. A cancelled operation counts as pending until it
// completes, since its record is still to be written.
void DriverModel::checkReuse(const OVERLAPPED* overlapped, const char* function) {
  for (const Operation& operation : operations_) {
    if (operation.overlapped == overlapped)
      misuses_.push_back(std::string(function) + " with an OVERLAPPED whose operation is pending");
  }
}

// Expects mutex_ to be held. The event is reset and the status set to pending before the entry is
// listed, so a signal left from the record's last use cannot pass for this completion. An
// operation that is already done takes the same path and returns TRUE with its event set.
// Otherwise the worker is woken to transmit a write or to note a new deadline.
BOOL DriverModel::start(Operation operation, bool done) {
  OVERLAPPED& overlapped = *operation.overlapped;
  if (HANDLE event = eventOf(overlapped))
    ::ResetEvent(event);
  statusOf(overlapped).store(StatusPending);
  operations_.push_back(operation);
  auto started = std::prev(operations_.end());
  if (done) {
    complete(started, StatusSuccess);
    return TRUE;
  }
  changed_.notify_all();
  return fail(ERROR_IO_PENDING);
}

// The byte count is stored before the status, so a thread that sees a final status reads the right
// count; the event is set after both. Erasing the entry invalidates the iterator, so a loop over
// operations_ must fetch the next one first or stop.
void DriverModel::complete(std::list<Operation>::iterator operation, LONG status) {
  OVERLAPPED& overlapped = *operation->overlapped;
  overlapped.InternalHigh = operation->done;
  // On 64-bit systems a negative status is widened with its sign, to 0xFFFFFFFFC0000120 for a
  // cancellation; getOverlappedResult() casts it back to LONG and gets the original value.
  statusOf(overlapped).store(static_cast<ULONG_PTR>(status));
  HANDLE event = eventOf(overlapped);
  operations_.erase(operation);
  if (event)
    ::SetEvent(event);
  changed_.notify_all();
}

// The first cancellation fixes the time. With a cancelTime_ of 50 ms, cancelling at 0 ms and again
// at 30 ms leaves the operation due at 50 ms, not 80.
void DriverModel::cancel(Operation& operation) {
  if (!operation.cancelAt)
    operation.cancelAt = Clock::now() + cancelTime_;
}

void DriverModel::cancelWhere(const std::function<bool(const Operation&)>& which) {
  for (Operation& operation : operations_) {
    if (which(operation))
      cancel(operation);
  }
  // With a cancelTime_ of zero the operations complete before the call returns. With a longer one
  // they stay listed, and pending for the caller, until a later settleDue() finds them due.
  settleDue(Clock::now());
}

// Collects the events that the mask asks for and hands them all to a pending wait. Without one
// they stay in history_ for the next waitCommEvent(), so EV_RXCHAR and EV_TXEMPTY that came in
// between are reported together. A cancelled wait is passed over and takes no events with it.
void DriverModel::occurred(DWORD events) {
  history_ |= events & mask_;
  if (history_ == 0)
    return;
  for (auto it = operations_.begin(); it != operations_.end(); ++it) {
    if (it->kind == Operation::Kind::Wait && !it->cancelAt) {
      *it->events = history_;
      history_ = 0;
      complete(it, StatusSuccess);
      return;
    }
  }
}

// Fills live reads in the order they were started and queues the rest. A live read that still
// pends has already emptied input_ in readFile(), so the bytes keep their order. Ten bytes against
// plain reads of 4 and 20 complete the first with 4 and leave the second pending with 6; nothing
// is queued.
void DriverModel::deliver(std::string_view bytes) {
  for (auto it = operations_.begin(); it != operations_.end() && !bytes.empty();) {
    auto next = std::next(it);
    if (it->kind == Operation::Kind::Read && !it->cancelAt) {
      const std::size_t taken = std::min<std::size_t>(bytes.size(), it->length - it->done);
      std::memcpy(it->buffer + it->done, bytes.data(), taken);
      it->done += static_cast<DWORD>(taken);
      intoPendingReads_ += taken;
      bytes.remove_prefix(taken);
      // The interval counts from the latest delivery, so each one pushes the deadline back.
      if (it->gap.count() > 0)
        it->gapDeadline = Clock::now() + it->gap;
      if (it->done == it->length || it->endsOnFirstByte)
        complete(it, StatusSuccess);
    }
    it = next;
  }
  input_.append(bytes);
}

// Bytes for a port that is closed or gone are dropped. EV_RXCHAR is raised even if a pending read
// took them all.
void DriverModel::send(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  if (!handle_ || gone_ || bytes.empty())
    return;
  deliver(bytes);
  occurred(EV_RXCHAR);
}

std::string DriverModel::receive(std::size_t count, int timeoutMs) {
  Lock lock(mutex_);
  sent_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                 [&] { return output_.size() >= count; });
  // What exceeds `count` stays for the next call: with 8 bytes sent and 5 asked for, 3 remain.
  std::string bytes = output_.substr(0, std::min(count, output_.size()));
  output_.erase(0, bytes.size());
  return bytes;
}

// Every listed operation ends at once with an error, even one whose cancellation is still running.
// gone_ together with flushEnded_ makes a blocked flush fail with ERROR_GEN_FAILURE instead of as
// aborted.
void DriverModel::hangUp() {
  std::lock_guard lock(mutex_);
  gone_ = true;
  while (!operations_.empty())
    complete(operations_.begin(), StatusUnsuccessful);
  flushEnded_ = true;
  changed_.notify_all();
}

// Applies to later cancellations; those under way keep the time they were given.
void DriverModel::setCancelTime(std::chrono::milliseconds time) {
  std::lock_guard lock(mutex_);
  cancelTime_ = time;
}

// Held writes pend without a deadline, as the model applies no write time-outs. The notification
// lets the worker send them once the line is released.
void DriverModel::holdOutput(bool held) {
  std::lock_guard lock(mutex_);
  outputHeld_ = held;
  changed_.notify_all();
}

void DriverModel::setFlushTime(std::chrono::milliseconds time) {
  std::lock_guard lock(mutex_);
  flushTime_ = time;
}

// When set, a wait that would pend is cancelled as soon as it has started, while the call itself
// still reports ERROR_IO_PENDING.
void DriverModel::setCannotWait(bool cannot) {
  std::lock_guard lock(mutex_);
  cannotWait_ = cannot;
}

int DriverModel::calls(const std::string& function) const {
  std::lock_guard lock(mutex_);
  auto it = calls_.find(function);
  return it == calls_.end() ? 0 : it->second;
}

int DriverModel::allCalls() const {
  std::lock_guard lock(mutex_);
  int all = 0;
  for (const auto& [function, made] : calls_)
    all += made;
  return all;
}

// A cancelled wait still counts here until its cancellation completes.
bool DriverModel::eventWaitPending() const {
  std::lock_guard lock(mutex_);
  return std::any_of(operations_.begin(), operations_.end(), [](const Operation& operation) {
    return operation.kind == Operation::Kind::Wait;
  });
}

bool DriverModel::readPending() const {
  std::lock_guard lock(mutex_);
  return std::any_of(operations_.begin(), operations_.end(), [](const Operation& operation) {
    return operation.kind == Operation::Kind::Read;
  });
}

// Counts the bytes that deliver() put straight into a waiting read, not those that readFile() took
// from input_.
std::size_t DriverModel::bytesIntoPendingReads() const {
  std::lock_guard lock(mutex_);
  return intoPendingReads_;
}

std::vector<std::string> DriverModel::misuses() const {
  std::lock_guard lock(mutex_);
  return misuses_;
}

// A port can be open once at a time, so a second open gets ERROR_ACCESS_DENIED. A new open starts
// with empty queues, no event mask and no time-outs, but dcb_ keeps the last settings.
HANDLE DriverModel::createFile(LPCWSTR /*path*/) {
  std::lock_guard lock(mutex_);
  count("CreateFileW");
  if (handle_) {
    fail(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  if (gone_) {
    fail(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // A real event object gives a handle value that no other open handle in the process shares, so
  // claims() can tell it apart.
  handle_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  input_.clear();
  output_.clear();
  mask_ = history_ = 0;
  timeouts_ = {};
  return handle_;
}

// With a cancelTime_ above zero the cancelled operations outlast the handle, so the caller must
// keep their OVERLAPPEDs and buffers until they complete. A blocked flush is ended too.
BOOL DriverModel::closeHandle() {
  std::lock_guard lock(mutex_);
  count("CloseHandle");
  cancelWhere([](const Operation&) { return true; });
  flushEnded_ = true;
  ::CloseHandle(handle_);
  handle_ = nullptr;
  changed_.notify_all();
  return TRUE;
}

BOOL DriverModel::setCommState(const DCB& dcb) {
  std::lock_guard lock(mutex_);
  count("SetCommState");
  if (gone_)
    return fail(ERROR_BAD_COMMAND);
  // What a UART carries: 5 to 8 data bits, 1.5 stop bits only with 5, 2 not with 5.
  const bool fits = dcb.BaudRate > 0 && dcb.ByteSize >= 5 && dcb.ByteSize <= 8 &&
                    dcb.Parity <= SPACEPARITY && dcb.StopBits <= TWOSTOPBITS &&
                    (dcb.StopBits != ONE5STOPBITS || dcb.ByteSize == 5) &&
                    (dcb.StopBits != TWOSTOPBITS || dcb.ByteSize != 5);
  // Eight data bits with TWOSTOPBITS pass; five with TWOSTOPBITS or eight with ONE5STOPBITS do
  // not. A refusal leaves dcb_ unchanged.
  if (!fits)
    return fail(ERROR_INVALID_PARAMETER);
  dcb_ = dcb;
  return TRUE;
}

// A pending read keeps the deadlines that readFile() worked out for it; new values count from the
// next read.
BOOL DriverModel::setCommTimeouts(const COMMTIMEOUTS& timeouts) {
  std::lock_guard lock(mutex_);
  count("SetCommTimeouts");
  if (gone_)
    return fail(ERROR_BAD_COMMAND);
  timeouts_ = timeouts;
  return TRUE;
}

// Takes what is queued first, then derives from the time-outs whether the read is already done or
// how long it may pend. With all read time-outs zero it has no deadline and waits for the full
// length.
BOOL DriverModel::readFile(LPVOID buffer, DWORD length, LPDWORD read, LPOVERLAPPED overlapped) {
  watchThread();
  std::lock_guard lock(mutex_);
  count("ReadFile");
  if (gone_)
    return fail(ERROR_BAD_COMMAND);
  if (!overlapped)
    return fail(ERROR_INVALID_PARAMETER);
  checkReuse(overlapped, "ReadFile");
  Operation operation{Operation::Kind::Read, overlapped};
  operation.buffer = static_cast<std::uint8_t*>(buffer);
  operation.length = length;
  operation.done = static_cast<DWORD>(std::min<std::size_t>(length, input_.size()));
  std::memcpy(operation.buffer, input_.data(), operation.done);
  input_.erase(0, operation.done);
  const COMMTIMEOUTS& t = timeouts_;
  // An interval of MAXDWORD with both totals zero ends the read at once with what is queued, even
  // nothing. If the multiplier is MAXDWORD too, the read instead waits up to the constant for its
  // first byte.
  const bool atOnce = t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 &&
                      t.ReadTotalTimeoutConstant == 0;
  const bool firstByte = t.ReadIntervalTimeout == MAXDWORD &&
                         t.ReadTotalTimeoutMultiplier == MAXDWORD &&
                         t.ReadTotalTimeoutConstant > 0 && t.ReadTotalTimeoutConstant < MAXDWORD;
  const auto now = Clock::now();
  if (firstByte) {
    operation.endsOnFirstByte = true;
    operation.deadline = now + std::chrono::milliseconds(t.ReadTotalTimeoutConstant);
  } else {
    // The total is the multiplier times the requested length plus the constant: 10 ms per byte, 5
    // bytes and 100 ms give 150 ms. The 64-bit product keeps large values from wrapping.
    if (t.ReadTotalTimeoutMultiplier || t.ReadTotalTimeoutConstant)
      operation.deadline =
          now + std::chrono::milliseconds(std::uint64_t{t.ReadTotalTimeoutMultiplier} * length +
                                          t.ReadTotalTimeoutConstant);
    if (t.ReadIntervalTimeout != 0 && t.ReadIntervalTimeout != MAXDWORD) {
      operation.gap = std::chrono::milliseconds(t.ReadIntervalTimeout);
      // The interval runs only once a byte has come; until then just the total time-out, if set,
      // limits the read.
      if (operation.done > 0)
        operation.gapDeadline = now + operation.gap;
    }
  }
  const bool done =
      operation.done == length || atOnce || (operation.endsOnFirstByte && operation.done > 0);
  // A read that pends reports 0 here even if it already took queued bytes; its count comes from
  // getOverlappedResult().
  if (read)
    *read = done ? operation.done : 0;
  return start(operation, done);
}

// The bytes are not copied here, so the caller's buffer must last until completion. A write of
// zero bytes completes at once; a longer one pends even when the line is free.
BOOL DriverModel::writeFile(LPCVOID buffer, DWORD length, LPDWORD written,
                            LPOVERLAPPED overlapped) {
  watchThread();
  std::lock_guard lock(mutex_);
  count("WriteFile");
  if (gone_)
    return fail(ERROR_BAD_COMMAND);
  if (!overlapped)
    return fail(ERROR_INVALID_PARAMETER);
  checkReuse(overlapped, "WriteFile");
  Operation operation{Operation::Kind::Write, overlapped};
  operation.source = static_cast<const std::uint8_t*>(buffer);
  operation.length = length;
  if (written)
    *written = 0;
  // The line sends it from the model's worker, as a UART sends from its interrupt.
  return start(operation, length == 0);
}

// mutex_ is held for the count alone and released before the wait, because whoever completes the
// operation needs it. The wait is on the record's event, so a caller that passes `wait` must have
// set one.
BOOL DriverModel::getOverlappedResult(LPOVERLAPPED overlapped, LPDWORD moved, BOOL wait) {
  {
    std::lock_guard lock(mutex_);
    count("GetOverlappedResult");
  }
  if (statusOf(*overlapped).load() == StatusPending) {
    if (!wait)
      return fail(ERROR_IO_INCOMPLETE);
    ::WaitForSingleObject(eventOf(*overlapped), INFINITE);
  }
  *moved = static_cast<DWORD>(overlapped->InternalHigh);
  const DWORD error = errorOf(static_cast<LONG>(statusOf(*overlapped).load()));
  return error == ERROR_SUCCESS || fail(error);
}

// A null record cancels every listed operation. One already being cancelled still counts as found,
// so ERROR_NOT_FOUND means that nothing matched.
BOOL DriverModel::cancelIoEx(LPOVERLAPPED overlapped) {
  std::lock_guard lock(mutex_);
  count("CancelIoEx");
  bool found = false;
  cancelWhere([&](const Operation& operation) {
    const bool matches = !overlapped || operation.overlapped == overlapped;
    found = found || matches;
    return matches;
  });
  return found || fail(ERROR_NOT_FOUND);
}

BOOL DriverModel::cancelSynchronousIo(HANDLE thread) {
  std::lock_guard lock(mutex_);
  // Zero means that no flush is running. It is tested first because GetThreadId also returns 0
  // when it fails.
  if (flushThread_ == 0 || ::GetThreadId(thread) != flushThread_)
    return FALSE;
  count("CancelSynchronousIo");
  flushEnded_ = true;
  changed_.notify_all();
  return TRUE;
}

// PURGE_TXCLEAR does nothing by itself: unsent bytes live in the pending writes, which
// PURGE_TXABORT cancels, and output_ holds what has already gone out. PURGE_RXABORT alone leaves
// input_ as it is.
BOOL DriverModel::purgeComm(DWORD flags) {
  std::lock_guard lock(mutex_);
  count("PurgeComm");
  if (gone_)
    return fail(ERROR_BAD_COMMAND);
  cancelWhere([flags](const Operation& operation) {
    return (operation.kind == Operation::Kind::Write && (flags & PURGE_TXABORT)) ||
           (operation.kind == Operation::Kind::Read && (flags & PURGE_RXABORT));
  });
  if (flags & PURGE_TXABORT)
    flushEnded_ = true;
  if (flags & PURGE_RXCLEAR)
    input_.clear();
  changed_.notify_all();
  return TRUE;
}

// Blocks in two steps: for flushTime_, then until no write is listed. Setting flushEnded_ cuts
// either step short, and the flush then fails. Both waits release mutex_, so the worker can go on
// sending, and flushThread_ tells cancelSynchronousIo() which thread is blocked.
BOOL DriverModel::flushFileBuffers() {
  Lock lock(mutex_);
  count("FlushFileBuffers");
  if (gone_)
    return fail(ERROR_BAD_COMMAND);
  flushThread_ = ::GetCurrentThreadId();
  flushEnded_ = false;
  changed_.wait_for(lock, flushTime_, [&] { return flushEnded_; });
  changed_.wait(lock, [&] {
    return flushEnded_ ||
           std::none_of(operations_.begin(), operations_.end(), [](const Operation& operation) {
             return operation.kind == Operation::Kind::Write;
           });
  });
  const bool ended = flushEnded_;
  flushThread_ = 0;
  return !ended || fail(gone_ ? ERROR_GEN_FAILURE : ERROR_OPERATION_ABORTED);
}

BOOL DriverModel::clearCommError(LPDWORD errors, LPCOMSTAT status) {
  std::lock_guard lock(mutex_);
  count("ClearCommError");
  if (gone_)
    return fail(ERROR_BAD_COMMAND);
  if (errors)
    *errors = 0;
  if (status) {
    *status = COMSTAT{};
    status->cbInQue = static_cast<DWORD>(input_.size());
    // Adds up the unsent bytes of the pending writes: held writes of 10 and 4 bytes give 14.
    for (const Operation& operation : operations_) {
      if (operation.kind == Operation::Kind::Write)
        status->cbOutQue += operation.length - operation.done;
    }
  }
  return TRUE;
}

BOOL DriverModel::setCommMask(DWORD mask) {
  std::lock_guard lock(mutex_);
  count("SetCommMask");
  if (gone_)
    return fail(ERROR_BAD_COMMAND);
  // A new mask ends a pending wait successfully with zero events. waitCommEvent() allows one wait
  // at a time, so the search stops at the first.
  for (auto it = operations_.begin(); it != operations_.end(); ++it) {
    if (it->kind == Operation::Kind::Wait && !it->cancelAt) {
      *it->events = 0;
      complete(it, StatusSuccess);
      break;
    }
  }
  mask_ = mask;
  // Events gathered under the old mask are not reported under the new one.
  history_ = 0;
  return TRUE;
}

BOOL DriverModel::waitCommEvent(LPDWORD events, LPOVERLAPPED overlapped) {
  watchThread();
  std::lock_guard lock(mutex_);
  count("WaitCommEvent");
  if (gone_)
    return fail(ERROR_BAD_COMMAND);
  // A wait that is cancelled but not yet completed still counts, so a new one is refused until it
  // is gone.
  const bool another = std::any_of(operations_.begin(), operations_.end(), [](const Operation& o) {
    return o.kind == Operation::Kind::Wait;
  });
  if (!overlapped || mask_ == 0 || another)
    return fail(ERROR_INVALID_PARAMETER);
  checkReuse(overlapped, "WaitCommEvent");
  Operation operation{Operation::Kind::Wait, overlapped};
  operation.events = events;
  *events = history_;
  // Events gathered since the last wait end this one at once; clearing history_ keeps them from
  // being reported twice.
  const bool done = history_ != 0;
  history_ = 0;
  BOOL result = start(operation, done);
  if (!done && cannotWait_) {
    // mutex_ has been held since before start(), so the last entry is this wait. With a
    // cancelTime_ of zero it completes as cancelled before the call returns.
    cancel(operations_.back());
    settleDue(Clock::now());
  }
  return result;
}

// Sends each live write whole, in the order of starting. EV_TXEMPTY is raised after the loop
// because occurred() may erase the very wait that `next` points to.
void DriverModel::transmit() {
  if (outputHeld_)
    return;
  bool sent = false;
  for (auto it = operations_.begin(); it != operations_.end();) {
    auto next = std::next(it);
    if (it->kind == Operation::Kind::Write && !it->cancelAt) {
      output_.append(reinterpret_cast<const char*>(it->source + it->done), it->length - it->done);
      it->done = it->length;
      complete(it, StatusSuccess);
      sent = true;
    }
    it = next;
  }
  if (sent) {
    sent_.notify_all();
    occurred(EV_TXEMPTY);
  }
}

// The maximum time means that nothing is due, so the worker sleeps until changed_ is notified.
DriverModel::Clock::time_point DriverModel::nextDeadline() const {
  auto next = Clock::time_point::max();
  for (const Operation& operation : operations_) {
    for (const auto& at : {operation.deadline, operation.gapDeadline, operation.cancelAt}) {
      if (at)
        next = std::min(next, *at);
    }
  }
  return next;
}

void DriverModel::settleDue(Clock::time_point now) {
  for (auto it = operations_.begin(); it != operations_.end();) {
    auto next = std::next(it);
    // Cancellation takes precedence: a cancelled read ends as cancelled even if its time-out
    // passes first.
    if (it->cancelAt) {
      if (*it->cancelAt <= now)
        complete(it, StatusCancelled);
    } else if ((it->deadline && *it->deadline <= now) ||
               (it->gapDeadline && *it->gapDeadline <= now)) {
      // A read that ran out of time completes with what it has: no error.
      complete(it, StatusSuccess);
    }
    it = next;
  }
}

// Holds mutex_ except while waiting. Each round looks at the whole list afresh, so a spurious
// wake-up does no harm and a notification brings new deadlines into the next wait.
void DriverModel::run() {
  Lock lock(mutex_);
  while (!stopping_) {
    settleDue(Clock::now());
    transmit();
    changed_.wait_until(lock, nextDeadline());
  }
}

}  // namespace quillet::test
