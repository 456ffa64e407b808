#include "engine/os/win32/remote/Winsock_p.h"

#include <ws2tcpip.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "engine/os/remote/RemoteErrors_p.h"
#include "engine/os/remote/Within_p.h"

namespace quillet::os::win32 {

namespace {

using SteadyClock = std::chrono::steady_clock;
using AddressList = std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)>;

// Winsock is started once for the process and left running: ports come and go all the time.
int startWinsock() {
  static int result = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  return result;
}

// What one run of the system's lookup gave.
struct Found {
  int result = 0;
  addrinfo* list = nullptr;
};

Found lookUp(const std::string& host, const std::string& service, const addrinfo& hints) {
  Found found;
  found.result = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found.list);
  return found;
}

// The addresses `address` stands for: a numeric one at once, a name looked up within
// `deadline`, as the system's lookup has no time limit of its own.
AddressList resolve(const remote::Address& address, SteadyClock::time_point deadline, int& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
  const std::string service = std::to_string(address.port);
  std::optional<Found> found = lookUp(address.host, service, hints);
  if (found->result != 0) {
    hints.ai_flags = AI_NUMERICSERV;
    int startError = 0;
    found = remote::runWithin<Found>(
        deadline, [host = address.host, service, hints] { return lookUp(host, service, hints); },
        [](Found& late) {
          if (late.result == 0)
            ::freeaddrinfo(late.list);
        },
        startError);
    error = startError;
  }
  if (!found || found->result != 0) {
    if (error == 0)
      error = remote::ErrNameNotResolved;
    return AddressList(nullptr, ::freeaddrinfo);
  }
  return AddressList(found->list, ::freeaddrinfo);
}

// Starts a connect to `info` and waits for it at most `timeoutMs`.
SOCKET connectOne(const addrinfo& info, int timeoutMs, int& error) {
  SOCKET socket = ::socket(info.ai_family, info.ai_socktype, info.ai_protocol);
  if (socket == INVALID_SOCKET) {
    error = ::WSAGetLastError();
    return INVALID_SOCKET;
  }
  u_long nonBlocking = 1;
  error = 0;
  if (::ioctlsocket(socket, FIONBIO, &nonBlocking) != 0)
    error = ::WSAGetLastError();
  else if (::connect(socket, info.ai_addr, static_cast<int>(info.ai_addrlen)) != 0)
    error = ::WSAGetLastError();
  if (error == WSAEWOULDBLOCK) {
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(socket, &writable);
    FD_SET(socket, &failed);
    timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    const int ready = ::select(0, nullptr, &writable, &failed, &limit);
    int length = sizeof error;
    if (ready == 0)
      error = WSAETIMEDOUT;
    else if (ready < 0 || ::getsockopt(socket, SOL_SOCKET, SO_ERROR,
                                       reinterpret_cast<char*>(&error), &length) != 0)
      error = ::WSAGetLastError();
  }
  if (error != 0) {
    ::closesocket(socket);
    return INVALID_SOCKET;
  }
  // One byte typed is one byte sent: a serial line has no use for Nagle's batching.
  BOOL on = TRUE;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  return socket;
}

}  // namespace

SOCKET connectTo(const remote::Address& address, int timeoutMs, int& error) {
  if ((error = startWinsock()) != 0)
    return INVALID_SOCKET;
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
  AddressList list = resolve(address, deadline, error);
  if (!list)
    return INVALID_SOCKET;
  error = remote::ErrNameNotResolved;
  for (const addrinfo* info = list.get(); info; info = info->ai_next) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (left.count() <= 0) {
      error = WSAETIMEDOUT;
      break;
    }
    SOCKET socket = connectOne(*info, static_cast<int>(left.count()), error);
    if (socket != INVALID_SOCKET)
      return socket;
  }
  return INVALID_SOCKET;
}

}  // namespace quillet::os::win32
