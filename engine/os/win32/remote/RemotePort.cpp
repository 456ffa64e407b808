#include "engine/os/win32/remote/RemotePort_p.h"

#include <algorithm>
#include <climits>
#include <system_error>

#include "engine/os/Comm_p.h"
#include "engine/os/DcbRules_p.h"
#include "engine/os/Host_p.h"
#include "engine/os/OpenState_p.h"

namespace quillet::os::win32 {

namespace {

// One read from the socket; and how much each queue may hold before the port stops filling it.
// Large enough for full-speed TCP on loopback, small enough that a flood costs little.
constexpr std::size_t ChunkBytes = 64 * 1024;
constexpr std::size_t QueueLimit = 1024 * 1024;

// How long the reader may leave the last data of a connection that ended unread before the
// port fails all the same, so that a program that does not read still learns of the end.
constexpr auto DrainLimit = std::chrono::seconds(2);

// How long a close waits at most for the peer to take what is still queued for it and to end
// the connection in turn, and how often it looks.
constexpr auto FarewellLimit = std::chrono::milliseconds(500);
constexpr DWORD FarewellStepMs = 5;

}  // namespace

RemotePort::RemotePort(SOCKET socket, std::unique_ptr<remote::Codec> codec)
    : codec_(std::move(codec)),
      socket_(socket),
      socketEvent_(::WSACreateEvent()),
      waker_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

RemotePort::~RemotePort() {
  {
    std::lock_guard<remote::FairMutex> lock(mutex_);
    stopping_ = true;
  }
  wake();
  if (thread_.joinable())
    thread_.join();
  ::closesocket(socket_);
  if (socketEvent_ != WSA_INVALID_EVENT)
    ::WSACloseEvent(socketEvent_);
  if (waker_)
    ::CloseHandle(waker_);
}

bool RemotePort::start() {
  if (socketEvent_ == WSA_INVALID_EVENT || !waker_ ||
      ::WSAEventSelect(socket_, socketEvent_, FD_READ | FD_WRITE | FD_CLOSE) != 0) {
    setLastError(static_cast<int>(::WSAGetLastError()));
    return false;
  }
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    setLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  return true;
}

bool RemotePort::checkOpen() {
  if (closed_)
    setLastError(host::ErrorBadHandle);
  return !closed_;
}

bool RemotePort::isOpen() {
  std::lock_guard<remote::FairMutex> lock(mutex_);
  return checkOpen();
}

int RemotePort::goneError() const {
  return linkError_ != 0 && (endShown_ || inbound_.size() == inboundHead_) ? linkError_ : 0;
}

DWORD RemotePort::untilEndShown() {
  if (linkError_ == 0 || endShown_)
    return INFINITE;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(endedAt_ + DrainLimit -
                                                                 std::chrono::steady_clock::now());
  if (left.count() > 0)
    return static_cast<DWORD>(left.count());
  endShown_ = true;
  return 0;
}

bool RemotePort::close() {
  {
    std::lock_guard<remote::FairMutex> lock(mutex_);
    if (!checkOpen())
      return false;
    closed_ = true;
    if (read_.pending)
      read_.end(ErrorOperationAborted);
    if (write_.pending)
      write_.end(ErrorOperationAborted);
    eventWaits_.completeAll(0);
    stopping_ = true;
    changed_.notify_all();
  }
  wake();
  if (thread_.joinable())
    thread_.join();
  return true;
}

bool RemotePort::lineCall(const std::function<int()>& call) {
  std::lock_guard line(lineMutex_);
  if (!isOpen())
    return false;
  if (int error = call()) {
    setLastError(error);
    return false;
  }
  return true;
}

bool RemotePort::getCommState(Dcb& dcb) {
  return lineCall([&] { return readState(dcb); });
}

bool RemotePort::setCommState(const Dcb& dcb) {
  return lineCall([&] {
    if (!line::isValid(dcb))
      return host::ErrorInvalidArgument;
    if (int error = applyState(dcb))
      return error;
    // A port without modem lines refuses to drive them; the settings still hold.
    line::LineDrive drive = line::lineDriveFor(dcb);
    if (drive.dtr)
      driveDtr(*drive.dtr);
    if (drive.rts)
      driveRts(*drive.rts);
    return 0;
  });
}

bool RemotePort::getCommModemStatus(std::uint32_t& status) {
  return lineCall([&] { return modemStatus(status); });
}

bool RemotePort::escapeCommFunction(std::uint32_t function) {
  return lineCall([&] {
    switch (function) {
      case SetRts:
      case ClrRts:
        return driveRts(function == SetRts);
      case SetDtr:
      case ClrDtr:
        return driveDtr(function == SetDtr);
      default:
        return host::ErrorInvalidArgument;
    }
  });
}

bool RemotePort::setCommBreak() {
  return lineCall([this] { return setBreak(true); });
}

bool RemotePort::clearCommBreak() {
  return lineCall([this] { return setBreak(false); });
}

bool RemotePort::purgeComm(std::uint32_t flags) {
  if (!lineCall([&] { return purgeRemote(flags & (PurgeRxClear | PurgeTxClear)); }))
    return false;
  std::lock_guard<remote::FairMutex> lock(mutex_);
  if (!checkOpen())
    return false;
  if ((flags & PurgeTxAbort) && write_.pending)
    write_.end(ErrorOperationAborted);
  if ((flags & PurgeRxAbort) && read_.pending)
    read_.end(ErrorOperationAborted);
  // The open's purge lets the first data through; any later one drops what came.
  if ((flags & PurgeRxClear) && !std::exchange(holdingInput_, false)) {
    inbound_.clear();
    inboundHead_ = 0;
  }
  if (flags & (PurgeTxAbort | PurgeTxClear))
    ++outputPurges_;
  settle();
  // The input queue may have room again for what the peer sends.
  wake();
  return true;
}

bool RemotePort::flushFileBuffers(std::uint32_t timeoutMs) {
  std::unique_lock<remote::FairMutex> lock(mutex_);
  const std::uint64_t purgesBefore = outputPurges_;
  auto sent = [&] { return !write_.pending && outbound_.size() == outboundHead_; };
  std::uint32_t result = waitUntil(
      lock, timeoutMs, [&] { return sent() || outputPurges_ != purgesBefore || linkError_ != 0; });
  if (result == WaitFailed)
    return false;
  int error = result == WaitTimeout           ? static_cast<int>(WaitTimeout)
              : outputPurges_ != purgesBefore ? ErrorOperationAborted
              : sent()                        ? 0
                                              : linkError_;
  if (error != 0)
    setLastError(error);
  return error == 0;
}

bool RemotePort::readFile(void* buffer, std::uint32_t length, std::uint32_t& count,
                          Overlapped& overlapped) {
  return begin(read_, static_cast<std::uint8_t*>(buffer), length, overlapped, count);
}

bool RemotePort::writeFile(const void* buffer, std::uint32_t length, std::uint32_t& count,
                           Overlapped& overlapped) {
  // The buffer is only ever read from; the record type serves both directions.
  auto* data = static_cast<std::uint8_t*>(const_cast<void*>(buffer));
  return begin(write_, data, length, overlapped, count);
}

bool RemotePort::begin(Transfer& transfer, std::uint8_t* data, std::uint32_t length,
                       const Overlapped& overlapped, std::uint32_t& count) {
  std::unique_lock<remote::FairMutex> lock(mutex_);
  if (!checkOpen())
    return false;
  const int gone = &transfer == &write_ ? linkError_ : goneError();
  if (gone != 0 || transfer.pending) {
    setLastError(gone != 0 ? gone : host::ErrorBusy);
    return false;
  }
  forgetCompleted(&overlapped);
  transfer = Transfer{&overlapped, data, length, 0, true, 0};
  settle();
  const bool pending = transfer.pending;
  count = pending ? 0 : transfer.done;
  lock.unlock();
  wake();
  if (pending)
    setLastError(ErrorIoPending);
  return !pending;
}

void RemotePort::forgetCompleted(const Overlapped* record) {
  read_.forgetIfCompleted(record);
  write_.forgetIfCompleted(record);
  eventWaits_.forgetCompleted(record);
}

void RemotePort::settle() {
  while (write_.pending && linkError_ == 0 && !codec_->holdsOutput() &&
         outbound_.size() - outboundHead_ < QueueLimit && write_.done < write_.length) {
    const std::size_t take = std::min<std::size_t>(write_.length - write_.done, ChunkBytes);
    codec_->encode({write_.data + write_.done, take}, outbound_);
    write_.done += static_cast<std::uint32_t>(take);
  }
  if (read_.pending && !holdingInput_) {
    const std::size_t take =
        std::min<std::size_t>(read_.length - read_.done, inbound_.size() - inboundHead_);
    std::copy_n(inbound_.begin() + static_cast<std::ptrdiff_t>(inboundHead_), take,
                read_.data + read_.done);
    remote::dropSent(inbound_, inboundHead_, take, ChunkBytes);
    read_.done += static_cast<std::uint32_t>(take);
  }
  if (read_.pending && (read_.done == read_.length || goneError() != 0))
    read_.end(read_.done == read_.length ? 0 : goneError());
  if (write_.pending && (write_.done == write_.length || linkError_ != 0))
    write_.end(write_.done == write_.length ? 0 : linkError_);
  if (goneError() != 0)
    eventWaits_.completeAll(0);
  else
    eventWaits_.completeHeld([this](std::uint32_t wanted) { return currentEvents(wanted); });
  changed_.notify_all();
}

std::uint32_t RemotePort::currentEvents(std::uint32_t wanted) const {
  const bool readable = !holdingInput_ && inbound_.size() != inboundHead_;
  const bool sent = !write_.pending && outbound_.size() == outboundHead_;
  return ((wanted & EvRxChar) && readable ? EvRxChar : 0) |
         ((wanted & EvTxEmpty) && sent ? EvTxEmpty : 0);
}

std::uint32_t RemotePort::waitForTransfers(std::uint32_t timeoutMs) {
  std::unique_lock<remote::FairMutex> lock(mutex_);
  return waitUntil(lock, timeoutMs, [this] { return !read_.pending && !write_.pending; });
}

bool RemotePort::getOverlappedResult(Overlapped& overlapped, std::uint32_t& count, bool wait) {
  std::unique_lock<remote::FairMutex> lock(mutex_);
  if (!checkOpen())
    return false;
  return collectOutcome(
      lock,
      [this](auto& held, std::uint32_t timeoutMs, auto done) {
        return waitUntil(held, timeoutMs, done);
      },
      overlapped, wait, count, eventWaits_, read_, write_);
}

bool RemotePort::clearCommError(std::uint32_t& errors, ComStat* status) {
  errors = 0;
  std::lock_guard<remote::FairMutex> lock(mutex_);
  if (!checkOpen())
    return false;
  if (int gone = goneError()) {
    setLastError(gone);
    return false;
  }
  errors = takeLineErrors();
  if (status) {
    const std::size_t readable = holdingInput_ ? 0 : inbound_.size() - inboundHead_;
    const std::size_t unsent =
        (write_.pending ? write_.length - write_.done : 0) + outbound_.size() - outboundHead_;
    *status = ComStat{static_cast<std::uint32_t>(readable), static_cast<std::uint32_t>(unsent)};
  }
  return true;
}

bool RemotePort::setCommMask(std::uint32_t mask) {
  std::lock_guard<remote::FairMutex> lock(mutex_);
  if (!checkOpen())
    return false;
  eventWaits_.setCallerMask(mask);
  changed_.notify_all();
  return true;
}

bool RemotePort::waitCommEvent(std::uint32_t& mask, Overlapped& overlapped,
                               const std::shared_ptr<Event>& event) {
  std::lock_guard<remote::FairMutex> lock(mutex_);
  if (!checkOpen())
    return false;
  if (int gone = goneError()) {
    setLastError(gone);
    return false;
  }
  forgetCompleted(&overlapped);
  if (!beginEventWait(eventWaits_, overlapped, mask, event,
                      [this](std::uint32_t wanted) { return currentEvents(wanted); }))
    return false;
  changed_.notify_all();
  return true;
}

std::uint32_t RemotePort::awaitCommEvent(std::uint32_t timeoutMs) {
  std::unique_lock<remote::FairMutex> lock(mutex_);
  return waitUntil(lock, timeoutMs, [this] { return !eventWaits_.pendingOfCaller(); });
}

std::uint32_t RemotePort::awaitCommEventOf(const Event& event, std::uint32_t timeoutMs) {
  std::unique_lock<remote::FairMutex> lock(mutex_);
  return waitUntil(lock, timeoutMs, [&] { return !eventWaits_.pendingWith(event); });
}

std::uint32_t RemotePort::waitUntil(std::unique_lock<remote::FairMutex>& lock,
                                    std::uint32_t timeoutMs, const std::function<bool()>& over) {
  auto ended = [&] { return closed_ || over(); };
  if (timeoutMs == Infinite)
    changed_.wait(lock, ended);
  else if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ended))
    return WaitTimeout;
  if (!checkOpen())
    return WaitFailed;
  return WaitObject0;
}

void RemotePort::exchange(const std::function<void(remote::Bytes& wire)>& step) {
  bool sending = false;
  {
    std::lock_guard<remote::FairMutex> lock(mutex_);
    const std::size_t before = outbound_.size();
    step(outbound_);
    sending = outbound_.size() != before;
  }
  if (sending)
    wake();
}

remote::Channel::Outcome RemotePort::await(std::chrono::milliseconds timeout,
                                           const std::function<bool()>& done) {
  std::unique_lock<remote::FairMutex> lock(mutex_);
  const bool ended =
      changed_.wait_for(lock, timeout, [&] { return done() || linkError_ != 0 || closed_; });
  if (!ended)
    return Outcome::TimedOut;
  return done() ? Outcome::Done : Outcome::LinkDown;
}

int RemotePort::linkError() {
  std::lock_guard<remote::FairMutex> lock(mutex_);
  return goneError();
}

// A close ends the connection too, and a line call that awaited the server then fails.
int RemotePort::endReason() {
  std::lock_guard<remote::FairMutex> lock(mutex_);
  return linkError_ == 0 && closed_ ? host::ErrorBadHandle : linkError_;
}

bool RemotePort::heldInputHas(std::string_view text) {
  std::lock_guard<remote::FairMutex> lock(mutex_);
  const auto held =
      std::string_view(reinterpret_cast<const char*>(inbound_.data()), inbound_.size())
          .substr(inboundHead_);
  return holdingInput_ && held.find(text) != std::string_view::npos;
}

void RemotePort::wake() {
  ::SetEvent(waker_);
}

void RemotePort::run() {
  remote::Bytes chunk(ChunkBytes);
  std::unique_lock<remote::FairMutex> lock(mutex_);
  codec_->open(outbound_);
  while (!stopping_) {
    // What was read goes on in the same round; another round while a read may have left more
    // behind, as one that filled its chunk may, or a send made room for more of a write. The
    // socket signals room again only after a send that would have blocked.
    bool more = true;
    while (more && !stopping_) {
      settle();
      more = fromPeer(chunk);
      more = toPeer() || more;
      yieldToCallers(lock);
    }
    const DWORD waitMs = untilEndShown();
    settle();
    if (stopping_)
      break;
    HANDLE events[] = {waker_, socketEvent_};
    lock.unlock();
    ::WaitForMultipleObjects(2, events, FALSE, waitMs);
    // Resets the socket's event; each round tries both directions anyway.
    WSANETWORKEVENTS seen;
    ::WSAEnumNetworkEvents(socket_, socketEvent_, &seen);
    lock.lock();
  }
  farewell(lock);
}

// A round may have brought the answer somebody awaits; and a caller that asked for the lock
// gets it now rather than after the peer falls silent, which a peer need never do.
void RemotePort::yieldToCallers(std::unique_lock<remote::FairMutex>& lock) {
  changed_.notify_all();
  if (!mutex_.contended())
    return;
  lock.unlock();
  lock.lock();
}

bool RemotePort::fromPeer(remote::Bytes& chunk) {
  // Answers to the peer go out beside the data, so that a long send never stops us reading;
  // only a peer that floods us with requests and reads nothing fills that room.
  if (linkError_ != 0 || inbound_.size() - inboundHead_ >= QueueLimit ||
      outbound_.size() - outboundHead_ >= 2 * QueueLimit)
    return false;
  const int got =
      ::recv(socket_, reinterpret_cast<char*>(chunk.data()), static_cast<int>(chunk.size()), 0);
  if (got == SOCKET_ERROR) {
    if (::WSAGetLastError() != WSAEWOULDBLOCK)
      linkEnded(ERROR_DEVICE_NOT_CONNECTED);
    return false;
  }
  if (got == 0) {
    linkEnded(ERROR_DEVICE_NOT_CONNECTED);
    return false;
  }
  if (!codec_->decode({chunk.data(), static_cast<std::size_t>(got)}, inbound_, outbound_))
    linkEnded(ERROR_INVALID_DATA);
  return static_cast<std::size_t>(got) == chunk.size();
}

bool RemotePort::toPeer() {
  if (outbound_.size() == outboundHead_ || linkError_ != 0)
    return false;
  const std::size_t size = std::min<std::size_t>(outbound_.size() - outboundHead_, INT_MAX);
  const int sent = ::send(socket_, reinterpret_cast<const char*>(outbound_.data() + outboundHead_),
                          static_cast<int>(size), 0);
  if (sent == SOCKET_ERROR) {
    if (::WSAGetLastError() != WSAEWOULDBLOCK)
      linkEnded(ERROR_DEVICE_NOT_CONNECTED);
    return false;
  }
  remote::dropSent(outbound_, outboundHead_, static_cast<std::size_t>(sent), ChunkBytes);
  return sent > 0;
}

void RemotePort::linkEnded(int error) {
  linkError_ = error;
  endedAt_ = std::chrono::steady_clock::now();
  // The peer learns at once that we are gone; nothing more is read from it or sent to it.
  ::shutdown(socket_, SD_BOTH);
}

// What the port queued last (the lines lowered as it closes) goes out before the connection
// ends, and it ends with a FIN that the peer reads after them: closing with the peer's bytes
// unread would send a reset instead, which drops what we queued. Bounded, as a close must end
// whatever the peer does.
void RemotePort::farewell(std::unique_lock<remote::FairMutex>& lock) {
  const auto deadline = std::chrono::steady_clock::now() + FarewellLimit;
  auto waitForSocket = [&] {
    lock.unlock();
    ::WaitForSingleObject(socketEvent_, FarewellStepMs);
    WSANETWORKEVENTS seen;
    ::WSAEnumNetworkEvents(socket_, socketEvent_, &seen);
    lock.lock();
  };
  while (linkError_ == 0 && outbound_.size() != outboundHead_ &&
         std::chrono::steady_clock::now() < deadline) {
    if (!toPeer())
      waitForSocket();
  }
  if (linkError_ != 0)
    return;
  ::shutdown(socket_, SD_SEND);
  // Until the peer has closed too, whatever it sends is read and dropped.
  char sink[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    const int got = ::recv(socket_, sink, sizeof sink, 0);
    if (got == 0 || (got == SOCKET_ERROR && ::WSAGetLastError() != WSAEWOULDBLOCK))
      return;
    if (got == SOCKET_ERROR)
      waitForSocket();
  }
}

}  // namespace quillet::os::win32
