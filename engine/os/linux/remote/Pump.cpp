#include "engine/os/linux/remote/Pump_p.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "engine/os/linux/remote/Address_p.h"

namespace quillet::os::remote {

namespace {

// One read from either side; and how much each buffer may hold before the pump stops filling
// it. Large enough for full-speed TCP on loopback, small enough that a flood costs little.
constexpr std::size_t ChunkBytes = 256 * 1024;
constexpr std::size_t BufferLimit = 1024 * 1024;

// How often the pump looks whether the device has read the last data of a connection that
// ended, and how long it waits for that at most.
constexpr int DrainStepMs = 20;
constexpr auto DrainLimit = std::chrono::seconds(2);

bool wouldBlock(int error) {
  return error == EAGAIN || error == EWOULDBLOCK;
}

}  // namespace

bool drain(int fd) {
  char sink[4096];
  while (true) {
    ssize_t got = ::read(fd, sink, sizeof sink);
    if (got > 0 || (got < 0 && errno == EINTR))
      continue;
    return got == 0 || wouldBlock(errno);
  }
}

Pump::Pump(int socket, int toDevice, int fromDevice, int deviceWrite, Codec& codec,
           std::shared_ptr<Transport> transport)
    : codec_(codec),
      transport_(std::move(transport)),
      socket_(socket),
      toDevice_(toDevice),
      fromDevice_(fromDevice),
      deviceWrite_(deviceWrite),
      waker_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

Pump::~Pump() {
  stop();
  for (int fd : {socket_, toDevice_, fromDevice_, waker_}) {
    if (fd >= 0)
      ::close(fd);
  }
}

bool Pump::start() {
  if (waker_ < 0)
    return false;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error& error) {
    errno = error.code().value();
    return false;
  }
  return true;
}

void Pump::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake();
  if (thread_.joinable())
    thread_.join();
}

void Pump::wake() {
  const std::uint64_t one = 1;
  // A full counter wakes the pump just as well.
  [[maybe_unused]] ssize_t written = ::write(waker_, &one, sizeof one);
}

void Pump::exchange(const std::function<void(Bytes& wire)>& step) {
  bool sending = false;
  {
    std::lock_guard lock(mutex_);
    const std::size_t before = outbound_.size();
    step(outbound_);
    sending = outbound_.size() != before;
  }
  if (sending)
    wake();
}

Pump::Outcome Pump::await(std::chrono::milliseconds timeout, const std::function<bool()>& done) {
  std::unique_lock lock(mutex_);
  const bool ended = changed_.wait_for(lock, timeout, [&] { return done() || linkError_ != 0; });
  if (!ended)
    return Outcome::TimedOut;
  return done() ? Outcome::Done : Outcome::LinkDown;
}

int Pump::linkError() {
  return shownError_.load();
}

int Pump::endReason() {
  std::lock_guard lock(mutex_);
  return linkError_;
}

bool Pump::unsent(std::uint32_t& bytes) {
  std::lock_guard lock(mutex_);
  if (int error = shownError_.load()) {
    errno = error;
    return false;
  }
  int piped = 0;
  int inFlight = 0;
  if (::ioctl(fromDevice_, FIONREAD, &piped) != 0 || ::ioctl(socket_, TIOCOUTQ, &inFlight) != 0)
    return false;
  bytes = static_cast<std::uint32_t>(outbound_.size() - outboundHead_) +
          static_cast<std::uint32_t>(piped) + static_cast<std::uint32_t>(inFlight);
  return true;
}

bool Pump::dropInbound(const std::function<bool()>& drainPipe) {
  std::unique_lock lock(mutex_);
  if (holdingInput_) {
    holdingInput_ = false;
    lock.unlock();
    wake();
    return true;
  }
  inbound_.clear();
  inboundHead_ = 0;
  return drainPipe();
}

bool Pump::heldInputHas(std::string_view text) {
  std::lock_guard lock(mutex_);
  const auto held =
      std::string_view(reinterpret_cast<const char*>(inbound_.data()), inbound_.size())
          .substr(inboundHead_);
  return holdingInput_ && held.find(text) != std::string_view::npos;
}

bool Pump::dropOutbound() {
  std::lock_guard lock(mutex_);
  return drain(fromDevice_);
}

void Pump::run() {
  Bytes chunk(ChunkBytes);
  std::unique_lock lock(mutex_);
  codec_.open(outbound_);
  while (!stopping_) {
    // What was read goes on in the same round; another round only while a read may have left
    // more behind, as one that filled its chunk may.
    bool more = true;
    while (more && !stopping_) {
      more = fromDevice(chunk);
      more = fromPeer(chunk) || more;
      toPeer();
      toDevice();
      yieldToCallers(lock);
    }
    const bool draining = closeInboundOnceDelivered();
    changed_.notify_all();
    if (!stopping_)
      pollOnce(lock, draining ? DrainStepMs : -1);
  }
  farewell(lock);
}

// A port lowers its lines as it closes, and those requests are the last thing queued: they go
// out before the connection ends, and it ends with a FIN that the peer reads after them.
// Bounded, as a close must end whatever the peer does.
void Pump::farewell(std::unique_lock<FairMutex>& lock) {
  const auto deadline = std::chrono::steady_clock::now() + FarewellLimit;
  auto waitFor = [&](short events) {
    lock.unlock();
    awaitStep(socket_, events);
    lock.lock();
  };
  while (linkError_ == 0 && outbound_.size() != outboundHead_ &&
         std::chrono::steady_clock::now() < deadline) {
    if (!toPeer())
      waitFor(POLLOUT);
  }
  if (linkError_ != 0)
    return;
  if (transport_)
    transport_->close();
  endInOrder(socket_, deadline, waitFor);
}

bool Pump::roomInbound() const {
  return inbound_.size() - inboundHead_ < BufferLimit;
}

bool Pump::roomOutbound() const {
  return outbound_.size() - outboundHead_ < BufferLimit;
}

// Answers to the peer go out beside the data, so that a long send never stops us reading; only
// a peer that floods us with requests and reads nothing fills this room.
bool Pump::roomForAnswers() const {
  return outbound_.size() - outboundHead_ < 2 * BufferLimit;
}

bool Pump::toDevice() {
  if (inbound_.size() == inboundHead_ || toDevice_ < 0 || holdingInput_)
    return false;
  ssize_t moved =
      ::write(toDevice_, inbound_.data() + inboundHead_, inbound_.size() - inboundHead_);
  if (moved <= 0)
    return false;
  dropSent(inbound_, inboundHead_, static_cast<std::size_t>(moved), ChunkBytes);
  return true;
}

bool Pump::fromDevice(Bytes& chunk) {
  if (linkError_ != 0 || codec_.holdsOutput() || !roomOutbound())
    return false;
  ssize_t got = ::read(fromDevice_, chunk.data(), chunk.size());
  if (got <= 0)
    return false;
  codec_.encode({chunk.data(), static_cast<std::size_t>(got)}, outbound_);
  return static_cast<std::size_t>(got) == chunk.size();
}

bool Pump::toPeer() {
  if (outbound_.size() == outboundHead_ || linkError_ != 0)
    return false;
  const std::uint8_t* head = outbound_.data() + outboundHead_;
  const std::size_t size = outbound_.size() - outboundHead_;
  ssize_t sent = transport_ ? transport_->send(head, size)
                            : ::send(socket_, head, size, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent < 0) {
    if (!wouldBlock(errno) && errno != EINTR)
      linkEnded(EIO);
    return false;
  }
  dropSent(outbound_, outboundHead_, static_cast<std::size_t>(sent), ChunkBytes);
  return sent > 0;
}

bool Pump::fromPeer(Bytes& chunk) {
  if (linkError_ != 0 || !roomInbound() || !roomForAnswers())
    return false;
  ssize_t got = transport_ ? transport_->receive(chunk.data(), chunk.size())
                           : ::recv(socket_, chunk.data(), chunk.size(), MSG_DONTWAIT);
  if (got < 0) {
    if (!wouldBlock(errno) && errno != EINTR)
      linkEnded(EIO);
    return false;
  }
  if (got == 0) {
    linkEnded(EIO);
    return false;
  }
  if (!codec_.decode({chunk.data(), static_cast<std::size_t>(got)}, inbound_, outbound_))
    linkEnded(EPROTO);
  // TLS hands out a record at a time and may hold more than the socket shows.
  return transport_ || static_cast<std::size_t>(got) == chunk.size();
}

void Pump::linkEnded(int error) {
  linkError_ = error;
  endedAt_ = std::chrono::steady_clock::now();
  revokeDeviceWrites();
  // The peer learns at once that we are gone; nothing more is read from it or sent to it.
  ::shutdown(socket_, SHUT_RDWR);
}

// The device's write descriptor is made to stand for a terminal that hung up, so that every
// later write fails with EIO as on an unplugged adapter. Closing the pipe instead would raise
// SIGPIPE in the writing thread. A write that waits for room in the pipe wakes when the pipe is
// emptied, and fails then too. Without a pseudo-terminal to spare, writes keep going into the
// pipe, which is no longer read.
void Pump::revokeDeviceWrites() {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0)
    return;
  char path[64];
  int dead = -1;
  if (::grantpt(master) == 0 && ::unlockpt(master) == 0 &&
      ::ptsname_r(master, path, sizeof path) == 0)
    dead = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ::close(master);
  if (dead < 0)
    return;
  ::dup3(dead, deviceWrite_, O_CLOEXEC);
  ::close(dead);
  drain(fromDevice_);
}

bool Pump::closeInboundOnceDelivered() {
  if (linkError_ == 0 || toDevice_ < 0)
    return false;
  // A descriptor that hangs up loses what it still holds, so the pipe is closed only once the
  // device has read it empty; nothing tells when that happens but a look now and then.
  int unread = 0;
  const bool waiting =
      inbound_.size() != inboundHead_ || (::ioctl(toDevice_, FIONREAD, &unread) == 0 && unread > 0);
  if (waiting && std::chrono::steady_clock::now() - endedAt_ < DrainLimit)
    return true;
  // The error is shown before the pipe ends: a device woken by the pipe's end then finds it,
  // rather than an idle line with nothing to read.
  shownError_ = linkError_;
  ::close(toDevice_);
  toDevice_ = -1;
  return false;
}

// A round may have brought the answer somebody awaits; and a caller that asked for the lock
// gets it now rather than after the peer falls silent, which a peer need never do.
void Pump::yieldToCallers(std::unique_lock<FairMutex>& lock) {
  changed_.notify_all();
  if (!mutex_.contended())
    return;
  lock.unlock();
  lock.lock();
}

void Pump::pollOnce(std::unique_lock<FairMutex>& lock, int timeoutMs) {
  pollfd fds[4];
  nfds_t count = 0;
  fds[count++] = pollfd{waker_, POLLIN, 0};
  if (linkError_ == 0) {
    short socketEvents = 0;
    if (roomInbound() && roomForAnswers())
      socketEvents |= POLLIN;
    if (outbound_.size() != outboundHead_)
      socketEvents |= POLLOUT;
    // A socket that has hung up polls as ready whatever is asked: leave it out while the
    // pump wants nothing of it, or a full buffer would spin the thread.
    if (socketEvents != 0)
      fds[count++] = pollfd{socket_, socketEvents, 0};
    if (!codec_.holdsOutput() && roomOutbound())
      fds[count++] = pollfd{fromDevice_, POLLIN, 0};
  }
  if (toDevice_ >= 0 && !holdingInput_ && inbound_.size() != inboundHead_)
    fds[count++] = pollfd{toDevice_, POLLOUT, 0};
  lock.unlock();
  ::poll(fds, count, timeoutMs);
  if (fds[0].revents != 0) {
    std::uint64_t drained = 0;
    [[maybe_unused]] ssize_t got = ::read(waker_, &drained, sizeof drained);
  }
  lock.lock();
}

}  // namespace quillet::os::remote
