#include "engine/os/linux/remote/Address_p.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>

#include "engine/os/remote/RemoteErrors_p.h"
#include "engine/os/remote/Within_p.h"

namespace quillet::os::remote {

namespace {

using SteadyClock = std::chrono::steady_clock;

// How often a close looks whether the peer has taken what is queued for it.
constexpr int FarewellStepMs = 5;

using AddressList = std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)>;

std::mutex resolverMutex;
Resolver resolver;

Resolver currentResolver() {
  std::lock_guard lock(resolverMutex);
  if (resolver)
    return resolver;
  return
      [](const std::string& host, const std::string& service, const addrinfo& hints,
         addrinfo** found) { return ::getaddrinfo(host.c_str(), service.c_str(), &hints, found); };
}

// What one run of the resolver gave.
struct Found {
  int result = 0;
  int error = 0;
  addrinfo* list = nullptr;
};

int notResolved(int result, int error) {
  return result == EAI_SYSTEM ? error : ErrNameNotResolved;
}

// Looks the host up within `deadline`, as the system's lookup has no time limit of its own.
// Null with errno when the name led nowhere in time.
AddressList lookUp(const std::string& host, const std::string& service, const addrinfo& hints,
                   SteadyClock::time_point deadline) {
  int startError = 0;
  std::optional<Found> found = runWithin<Found>(
      deadline,
      [run = currentResolver(), host, service, hints] {
        Found outcome;
        outcome.result = run(host, service, hints, &outcome.list);
        outcome.error = errno;
        return outcome;
      },
      [](Found& late) {
        if (late.result == 0)
          ::freeaddrinfo(late.list);
      },
      startError);
  if (!found) {
    errno = startError != 0 ? startError : ErrNameNotResolved;
    return AddressList(nullptr, ::freeaddrinfo);
  }
  if (found->result != 0) {
    errno = notResolved(found->result, found->error);
    return AddressList(nullptr, ::freeaddrinfo);
  }
  return AddressList(found->list, ::freeaddrinfo);
}

// The addresses `address` stands for: a numeric one at once, a name through the resolver.
AddressList resolve(const Address& address, SteadyClock::time_point deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
  const std::string service = std::to_string(address.port);
  addrinfo* found = nullptr;
  const int numeric = ::getaddrinfo(address.host.c_str(), service.c_str(), &hints, &found);
  if (numeric == 0)
    return AddressList(found, ::freeaddrinfo);
  if (numeric != EAI_NONAME) {
    errno = notResolved(numeric, errno);
    return AddressList(nullptr, ::freeaddrinfo);
  }
  hints.ai_flags = AI_NUMERICSERV;
  return lookUp(address.host, service, hints, deadline);
}

// Starts a connect to `info` and waits for it at most `timeoutMs`; the socket or -1 with errno.
int connectOne(const addrinfo& info, int timeoutMs) {
  int fd =
      ::socket(info.ai_family, info.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, info.ai_protocol);
  if (fd < 0)
    return -1;
  int error = 0;
  if (::connect(fd, info.ai_addr, info.ai_addrlen) != 0) {
    error = errno;
    if (error == EINPROGRESS) {
      pollfd wait{fd, POLLOUT, 0};
      int ready = ::poll(&wait, 1, timeoutMs);
      socklen_t length = sizeof error;
      if (ready == 0)
        error = ETIMEDOUT;
      else if (ready < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    }
  }
  if (error != 0) {
    ::close(fd);
    errno = error;
    return -1;
  }
  // One byte typed is one byte sent: a serial line has no use for Nagle's batching.
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

}  // namespace

void setResolver(Resolver replacement) {
  std::lock_guard lock(resolverMutex);
  resolver = std::move(replacement);
}

int connectTo(const Address& address, int timeoutMs) {
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
  AddressList list = resolve(address, deadline);
  if (!list)
    return -1;
  int error = ErrNameNotResolved;
  for (const addrinfo* info = list.get(); info; info = info->ai_next) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (left.count() <= 0) {
      error = ETIMEDOUT;
      break;
    }
    int fd = connectOne(*info, static_cast<int>(left.count()));
    if (fd >= 0)
      return fd;
    error = errno;
  }
  errno = error;
  return -1;
}

void awaitStep(int socket, short events) {
  pollfd wait{socket, events, 0};
  ::poll(&wait, 1, FarewellStepMs);
}

void endInOrder(int socket, std::chrono::steady_clock::time_point deadline,
                const std::function<void(short events)>& waitFor) {
  ::shutdown(socket, SHUT_WR);
  // Our FIN counts in the queue until the peer acknowledges it.
  char sink[4096];
  while (SteadyClock::now() < deadline) {
    ssize_t got = ::recv(socket, sink, sizeof sink, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
      return;
    if (got > 0)
      continue;
    int queued = 0;
    if (::ioctl(socket, TIOCOUTQ, &queued) != 0 || queued == 0)
      return;
    waitFor(POLLIN);
  }
}

}  // namespace quillet::os::remote
