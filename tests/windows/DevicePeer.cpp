/*
 * Connects a test to the bridge behind a COM port and plays the device over that socket. The
 * environment variable maps port names to TCP ports on the loopback address. The constructor
 * starts Winsock, connects and waits for the greeting; after that send() and receive() move raw
 * bytes until hangUp() or the destructor closes the socket.
 */
#include "tests/windows/DevicePeer.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "engine/PortNames.h"

namespace quillet::test {

namespace {

// The bridge's TCP port for `port`, from the script's list.
int bridgeOf(const std::string& port) {
  const char* list = std::getenv("QUILLET_WINE_PORTS");
  for (const std::string& entry : ParseCommaList(list ? list : "")) {
    // The added '=' keeps COM1 from matching the entry COM10=40001.
    if (entry.starts_with(port + "="))
      return std::stoi(entry.substr(port.size() + 1));
  }
  throw std::runtime_error("no bridge for " + port);
}

class Winsock {
 public:
  Winsock() {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
      throw std::runtime_error("Winsock does not start");
  }
  ~Winsock() { WSACleanup(); }
};

// The static is built on the first call only and cleaned up when the process exits.
void startWinsock() {
  static Winsock winsock;
}

// Also true once the far side has closed; recv then returns 0. A time of 1500 ms splits into 1 s
// and 500000 µs.
bool readable(SOCKET socket, int timeoutMs) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(socket, &set);
  timeval wait{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  return select(0, &set, nullptr, nullptr, &wait) > 0;
}

}  // namespace

std::vector<std::string> bridgedPorts() {
  const char* list = std::getenv("QUILLET_WINE_PORTS");
  std::vector<std::string> ports;
  // An entry without '=' is kept whole.
  for (const std::string& entry : ParseCommaList(list ? list : ""))
    ports.push_back(entry.substr(0, entry.find('=')));
  return ports;
}

DevicePeer::DevicePeer(const std::string& port) {
  startWinsock();
  SOCKET connection = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(bridgeOf(port)));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connection == INVALID_SOCKET ||
      ::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("cannot reach the bridge of " + port);
  BOOL on = TRUE;
  setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  // Must be set before the greeting is read, as receive() uses socket_.
  socket_ = connection;
  // The greeting says that the pty behind the port is the new one.
  if (receive(1, 5000) != "R")
    throw std::runtime_error("the bridge of " + port + " does not answer");
}

DevicePeer::~DevicePeer() {
  hangUp();
}

// One call may take just part of the bytes, so the loop sends the rest.
void DevicePeer::send(std::string_view bytes) {
  while (!bytes.empty()) {
    int sent = ::send(socket_, bytes.data(), static_cast<int>(bytes.size()), 0);
    if (sent <= 0)
      throw std::runtime_error("the bridge closed the connection");
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

std::string DevicePeer::receive(std::size_t count, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  // One deadline covers all rounds, so bytes that trickle in do not extend the wait.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string bytes;
  while (bytes.size() < count) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || !readable(socket_, static_cast<int>(left.count())))
      break;
    char chunk[4096];
    // Never asks for more than is missing; later bytes stay in the socket for the next call.
    int wanted = static_cast<int>(std::min(count - bytes.size(), sizeof chunk));
    int got = ::recv(socket_, chunk, wanted, 0);
    if (got <= 0)
      break;
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  return bytes;
}

// May be called again: the destructor does so after a test has hung up.
void DevicePeer::hangUp() {
  if (socket_ == INVALID_SOCKET)
    return;
  ::closesocket(socket_);
  socket_ = INVALID_SOCKET;
}

}  // namespace quillet::test
