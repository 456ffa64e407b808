/*
 * Binding and listening finish in the constructor before the thread starts, so the port is known
 * and a client can connect as soon as it returns. The thread waits for a client, hands the script
 * a Peer for the connection and closes the socket when the script returns. The destructor joins
 * that thread, so a script has to end by itself, typically when send or receive reports that the
 * client is gone.
 */
#include "tests/remote/FakeServer.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace quillet::test {

namespace telnet = quillet::os::telnet;

bool Peer::send(const telnet::Bytes& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // The kernel may take only part of the bytes, so the loop resumes at `done`. MSG_NOSIGNAL
    // makes a write to a closed connection fail here instead of raising SIGPIPE, which would end
    // the test program.
    ssize_t sent = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent <= 0)
      return false;
    done += static_cast<std::size_t>(sent);
  }
  return true;
}

bool Peer::send(const std::string& bytes) {
  return send(telnet::Bytes(bytes.begin(), bytes.end()));
}

bool Peer::receive(int timeoutMs, telnet::Bytes& data,
                   const std::function<void(const telnet::Command&)>& onCommand) {
  pollfd wait{fd_, POLLIN, 0};
  // A time-out also returns true, with `data` untouched: true means still connected, not that
  // something arrived.
  if (::poll(&wait, 1, timeoutMs) <= 0)
    return true;
  std::uint8_t buffer[4096];
  ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
  if (got <= 0)
    return false;
  decoder_.decode({buffer, static_cast<std::size_t>(got)}, data, onCommand);
  return true;
}

bool Peer::negotiate() {
  telnet::Bytes ignored;
  bool comPort = false;
  // Answers are gathered while decoding and sent after each read. Silence for 2000 ms only starts
  // another round; the loop ends when the client offers ComPort or leaves.
  while (!comPort) {
    telnet::Bytes answers;
    auto agree = [&](const telnet::Command& command) {
      if (command.verb == telnet::Will)
        answers.insert(answers.end(), {telnet::Iac, telnet::Do, command.option});
      if (command.verb == telnet::Do)
        answers.insert(answers.end(), {telnet::Iac, telnet::Will, command.option});
      comPort = comPort || (command.verb == telnet::Will && command.option == telnet::ComPort);
    };
    if (!receive(2000, ignored, agree) || !send(answers))
      return false;
  }
  return true;
}

FakeServer::FakeServer(std::function<void(Peer&)> script, Family family)
    : script_(std::move(script)), family_(family) {
  const int domain = family == Family::Ipv4 ? AF_INET : AF_INET6;
  listener_ = ::socket(domain, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage address{};
  socklen_t length = 0;
  if (family == Family::Ipv4) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof *v4;
  } else {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    v6->sin6_family = AF_INET6;
    v6->sin6_addr = in6addr_loopback;
    length = sizeof *v6;
  }
  auto* raw = reinterpret_cast<sockaddr*>(&address);
  // Port 0 was bound, so the kernel picks a free one and getsockname reads it back. On failure no
  // thread starts and listening() is false.
  if (listener_ < 0 || ::bind(listener_, raw, length) != 0 || ::listen(listener_, 4) != 0 ||
      ::getsockname(listener_, raw, &length) != 0) {
    if (listener_ >= 0)
      ::close(listener_);
    listener_ = -1;
    return;
  }
  port_ = ntohs(family == Family::Ipv4 ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                       : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  thread_ = std::thread([this] { serve(); });
}

FakeServer::~FakeServer() {
  // serve() sees the flag within about 50 ms if no client came. The listener is closed only after
  // the join, as the thread still polls it.
  stopping_ = true;
  if (thread_.joinable())
    thread_.join();
  if (listener_ >= 0)
    ::close(listener_);
}

std::string FakeServer::url(const std::string& scheme) const {
  const std::string host = family_ == Family::Ipv4 ? "127.0.0.1" : "[::1]";
  return scheme + "://" + host + ":" + std::to_string(port_);
}

void FakeServer::serve() {
  pollfd wait{listener_, POLLIN, 0};
  while (!stopping_ && ::poll(&wait, 1, 50) == 0) {
  }
  if (stopping_)
    return;
  int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0)
    return;
  // A client that stops reading must not hang the script, and with it the test.
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  Peer peer(fd);
  script_(peer);
  ::close(fd);
}

}  // namespace quillet::test
