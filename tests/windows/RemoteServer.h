// A server that a Windows test opens remote ports on: pyserial's RFC 2217 server on its own
// loop://, ser2net (RFC 2217 or raw) in front of a pty that echoes, or a server that floods
// its client with Telnet commands. A Windows program under
// Wine cannot start Linux programs, so the test asks the helper that the test script runs
// beside it (remote_servers.py, its control port in QUILLET_WINE_SERVERS) to start one, on
// 127.0.0.1 and a port the system picks; the server stops when the object goes.
#pragma once

#include <cstdint>
#include <string>

namespace quillet::test {

// True when the script runs the helper; the remote tests skip otherwise.
bool remoteServersAvailable();

class RemoteServer {
 public:
  enum class Kind { Pyserial, Ser2netRfc2217, Ser2netRaw, Flood };
  // ser2net takes `options`, each a word: `banner` (it greets each client with "bench 7\r\n"),
  // `keep` (a second client is turned away rather than taking the port).
  explicit RemoteServer(Kind kind, const std::string& options = "");
  ~RemoteServer();
  RemoteServer(const RemoteServer&) = delete;
  RemoteServer& operator=(const RemoteServer&) = delete;

  int port() const { return port_; }
  // rfc2217://127.0.0.1:PORT or socket://127.0.0.1:PORT.
  std::string url() const;
  // Kills the server at once, as a crash would.
  void kill();

 private:
  std::string request(const std::string& line);

  Kind kind_;
  std::uintptr_t control_;
  int port_ = 0;
};

}  // namespace quillet::test
