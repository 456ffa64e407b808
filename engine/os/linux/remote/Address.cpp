#include "engine/os/linux/remote/Address_p.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <memory>

namespace quillet::os::remote {

namespace {

using SteadyClock = std::chrono::steady_clock;

std::optional<std::uint16_t> parsePort(std::string_view text) {
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value == 0 ||
      value > 65535)
    return std::nullopt;
  return static_cast<std::uint16_t>(value);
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

std::optional<Address> parseAddress(std::string_view name, std::string_view scheme) {
  std::string_view rest = name.substr(scheme.size());
  std::string_view host;
  std::string_view port;
  if (rest.starts_with('[')) {
    std::size_t close = rest.find(']');
    if (close == std::string_view::npos || rest.substr(close + 1, 1) != ":")
      return std::nullopt;
    host = rest.substr(1, close - 1);
    port = rest.substr(close + 2);
  } else {
    std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos)
      return std::nullopt;
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    // An IPv6 address must come in brackets, or its last group would be read as the port.
    if (host.find(':') != std::string_view::npos)
      return std::nullopt;
  }
  auto number = parsePort(port);
  if (host.empty() || !number)
    return std::nullopt;
  return Address{std::string(host), *number};
}

int connectTo(const Address& address, int timeoutMs) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(address.port);
  int resolved = ::getaddrinfo(address.host.c_str(), service.c_str(), &hints, &found);
  if (resolved != 0) {
    // The resolver has codes of its own; a name that leads nowhere is an address that is not
    // there.
    errno = resolved == EAI_SYSTEM ? errno : ENXIO;
    return -1;
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
  int error = ENXIO;
  for (const addrinfo* info = found; info; info = info->ai_next) {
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
