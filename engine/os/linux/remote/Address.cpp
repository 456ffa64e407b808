#include "engine/os/linux/remote/Address_p.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/os/remote/RemoteErrors_p.h"

namespace quillet::os::remote {

namespace {

using SteadyClock = std::chrono::steady_clock;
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

// One lookup, shared between the thread that runs it and the one that waits for it.
struct Lookup {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  bool abandoned = false;  // the waiter gave up: whatever is found is freed at once
  int result = 0;
  int error = 0;
  addrinfo* found = nullptr;
};

int notResolved(int result, int error) {
  return result == EAI_SYSTEM ? error : ErrNameNotResolved;
}

// Looks the host up on a thread of its own, as the system's lookup has no time limit and a dead
// resolver would hold the open for as long as it tries. A lookup that outlives `deadline` is
// left to end alone. Null with errno when the name led nowhere in time.
AddressList lookUp(const std::string& host, const std::string& service, const addrinfo& hints,
                   SteadyClock::time_point deadline) {
  auto lookup = std::make_shared<Lookup>();
  try {
    std::thread([lookup, run = currentResolver(), host, service, hints] {
      addrinfo* found = nullptr;
      const int result = run(host, service, hints, &found);
      const int error = errno;
      std::lock_guard lock(lookup->mutex);
      if (lookup->abandoned) {
        if (result == 0)
          ::freeaddrinfo(found);
        return;
      }
      lookup->done = true;
      lookup->result = result;
      lookup->error = error;
      lookup->found = found;
      lookup->finished.notify_all();
    }).detach();
  } catch (const std::system_error& error) {
    errno = error.code().value();
    return AddressList(nullptr, ::freeaddrinfo);
  }
  std::unique_lock lock(lookup->mutex);
  if (!lookup->finished.wait_until(lock, deadline, [&] { return lookup->done; })) {
    lookup->abandoned = true;
    errno = ErrNameNotResolved;
    return AddressList(nullptr, ::freeaddrinfo);
  }
  if (lookup->result != 0) {
    errno = notResolved(lookup->result, lookup->error);
    return AddressList(nullptr, ::freeaddrinfo);
  }
  return AddressList(lookup->found, ::freeaddrinfo);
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

}  // namespace quillet::os::remote
