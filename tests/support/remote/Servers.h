// The real servers the remote-port tests talk to, each started by the test on 127.0.0.1 and a
// port it picked, and stopped (with its whole process group) when the object goes, also when
// the test fails or the test program dies.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace quillet::test {

// A child process in a group of its own.
class Child {
 public:
  // Runs `argv`; its standard output goes to `outputFd` when given, else to /dev/null.
  explicit Child(const std::vector<std::string>& argv, int outputFd = -1);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Kills the group at once (as a crash would) and reaps the child.
  void kill();
  // True once the child listens on 127.0.0.1 (or ::1) at `port`, within `timeoutMs`; false
  // when it does not, or when another process holds the port. Looks at the kernel's tables, so
  // that the server sees no probing connection.
  bool listensOn(int port, int timeoutMs = 5000) const;

 private:
  pid_t pid_ = -1;
};

// A port that nothing listens on right now.
int unusedPort();

// A self-signed certificate and its key, made for the test by the openssl tool in a folder of
// its own, removed with the object.
class TestCertificate {
 public:
  // `altNames` as openssl takes them, such as "IP:127.0.0.1,DNS:localhost".
  explicit TestCertificate(const std::string& altNames);
  ~TestCertificate();
  TestCertificate(const TestCertificate&) = delete;
  TestCertificate& operator=(const TestCertificate&) = delete;

  std::string certificate() const { return folder_ + "/cert.pem"; }
  std::string key() const { return folder_ + "/key.pem"; }

 private:
  std::string folder_;
};

struct Ser2netOptions {
  // A new client takes the port from the one that holds it; otherwise it is turned away.
  bool kickOldUser = true;
  // What ser2net greets each client with; none when empty.
  std::string banner;
  // Accepts over TLS with this certificate, when given.
  const TestCertificate* tls = nullptr;
};

// ser2net in front of a terminal (the slave side of the test's pty).
class Ser2net {
 public:
  enum class Accepter { Rfc2217, Raw };
  Ser2net(Accepter accepter, const std::string& device, Ser2netOptions options = {});
  ~Ser2net();

  int port() const { return port_; }
  // The port's name for the engine: rfc2217://127.0.0.1:PORT or socket://127.0.0.1:PORT, or
  // rfc2217s:// and sockets:// over TLS.
  std::string url() const;
  void kill() { child_->kill(); }

 private:
  // Starts ser2net on `port_`; false when it does not listen there (another test took it).
  bool start(const std::string& device);

  Accepter accepter_;
  Ser2netOptions options_;
  int port_ = 0;
  std::string pidFile_;
  std::unique_ptr<Child> child_;
};

// pyserial's example RFC 2217 server serving its own `loop://` (CTS follows RTS, DSR follows
// DTR), bound to 127.0.0.1 and a port of the system's choice.
class PyserialServer {
 public:
  PyserialServer();
  int port() const { return port_; }
  std::string url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }
  void kill() { child_->kill(); }

 private:
  int port_ = 0;
  std::unique_ptr<Child> child_;
};

}  // namespace quillet::test
