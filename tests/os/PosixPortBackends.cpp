// The ports of a POSIX host that the contract suite runs over: a pseudo-terminal, and the
// remote ports through ser2net in front of one.
#include <cerrno>

#include "tests/os/PortBackends.h"
#include "tests/support/Pty.h"
#include "tests/support/remote/Servers.h"

namespace quillet::test {

namespace {

// A pseudo-terminal: the test plays the device on its master side, which holds the output
// off by not reading.
class PtyPeer : public Peer {
 public:
  std::string portName() const override { return pty_.slavePath(); }
  void send(const std::string& bytes) override { pty_.send(bytes); }
  std::string receive(std::size_t count, int timeoutMs) override {
    return pty_.receive(count, timeoutMs);
  }
  void goAway() override { pty_.closeMaster(); }

 protected:
  Pty pty_;
};

// ser2net in front of a pseudo-terminal, whose master side the test plays; the server dying
// is the far end going away.
class Ser2netPeer final : public PtyPeer {
 public:
  explicit Ser2netPeer(Ser2net::Accepter accepter) : server_(accepter, pty_.slavePath()) {}
  std::string portName() const override { return server_.url(); }
  void goAway() override { server_.kill(); }

 private:
  Ser2net server_;
};

// More than a pseudo-terminal takes while its master side does not read.
constexpr std::uint32_t PtyHeldOff = 1 << 20;
// More than the server, the sockets on the way and the terminal behind take while the test does
// not read; the kernel's default socket buffers on the loopback hold some megabytes.
constexpr std::uint32_t RemoteHeldOff = 32 << 20;

const char* const SocketTook = "what the sockets on the way took cannot be taken back";

}  // namespace

std::vector<PortBackend> hostPortBackends() {
  return {
      {"Pty",
       [] { return std::make_unique<PtyPeer>(); },
       ModemLines::Refused,
       {ENOTTY, EINVAL},
       PtyHeldOff,
       {}},
      {"Rfc2217",
       [] { return std::make_unique<Ser2netPeer>(Ser2net::Accepter::Rfc2217); },
       ModemLines::Unanswered,
       {},
       RemoteHeldOff,
       {{Feature::PurgeEmptiesOutput, SocketTook}}},
      {"Socket",
       [] { return std::make_unique<Ser2netPeer>(Ser2net::Accepter::Raw); },
       ModemLines::Refused,
       {EOPNOTSUPP},
       RemoteHeldOff,
       {{Feature::PurgeEmptiesOutput, SocketTook}}},
  };
}

}  // namespace quillet::test
