#include "tests/windows/RemoteServer.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <stdexcept>

namespace quillet::test {

namespace {

int helperPort() {
  const char* port = std::getenv("QUILLET_WINE_SERVERS");
  return port ? std::atoi(port) : 0;
}

SOCKET connectToHelper() {
  // The static initializer runs WSAStartup once per process, before the first socket is made.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  SOCKET connection = started ? ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) : INVALID_SOCKET;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(helperPort()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connection == INVALID_SOCKET ||
      ::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("cannot reach the helper that starts the remote servers");
  return connection;
}

const char* requestFor(RemoteServer::Kind kind) {
  switch (kind) {
    case RemoteServer::Kind::Pyserial:
      return "pyserial";
    case RemoteServer::Kind::Ser2netRfc2217:
      return "ser2net rfc2217";
    case RemoteServer::Kind::Ser2netRaw:
      return "ser2net raw";
    case RemoteServer::Kind::Flood:
      return "flood";
  }
  return "";
}

}  // namespace

bool remoteServersAvailable() {
  return helperPort() > 0;
}

RemoteServer::RemoteServer(Kind kind, const std::string& options)
    : kind_(kind), control_(connectToHelper()) {
  const std::string answer = request(std::string(requestFor(kind)) + " " + options);
  port_ = std::atoi(answer.c_str());
  // An answer that does not start with a number becomes 0 and ends up in the exception text. The
  // socket is closed here because a throwing constructor skips the destructor.
  if (port_ <= 0) {
    ::closesocket(control_);
    throw std::runtime_error(std::string(requestFor(kind)) + ": " + answer);
  }
}

RemoteServer::~RemoteServer() {
  ::closesocket(control_);
}

std::string RemoteServer::url() const {
  return std::string(kind_ == Kind::Ser2netRaw ? "socket" : "rfc2217") +
         "://127.0.0.1:" + std::to_string(port_);
}

// Returns once the helper has answered or the connection has ended; port_ keeps its value.
void RemoteServer::kill() {
  request("kill");
}

// One line out, one line back.
std::string RemoteServer::request(const std::string& line) {
  const std::string out = line + "\n";
  if (::send(control_, out.data(), static_cast<int>(out.size()), 0) != static_cast<int>(out.size()))
    throw std::runtime_error("the helper closed the connection");
  std::string answer;
  char c = 0;
  // Reading byte by byte takes nothing beyond the newline; a closed connection also ends the loop,
  // leaving what had arrived.
  while (::recv(control_, &c, 1, 0) == 1 && c != '\n')
    answer += c;
  return answer;
}

}  // namespace quillet::test
