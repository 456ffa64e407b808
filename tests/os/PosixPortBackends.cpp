// The ports of a POSIX host that the contract suite runs over: a pseudo-terminal, the remote
// ports through ser2net in front of one, and, inside the guest of scripts/test-drivers, a
// 16550A of the kernel's own 8250 driver in its own loopback.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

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

// A UART of the kernel's 8250 driver in its own loopback (TX to RX, RTS to CTS, DTR to DSR):
// a port that is its own far end, as the loopback plug is. The bit is set through a second
// descriptor while the port is open, and cleared again after, since the driver keeps it past
// the last close and the bed's other tests share the UART.
class UartLoopPeer final : public SelfPeer {
 public:
  using SelfPeer::SelfPeer;
  ~UartLoopPeer() override { setLoopback(false); }
  void attach(os::Handle port) override {
    SelfPeer::attach(port);
    setLoopback(true);
  }

 private:
  // The kernel's TIOCM_LOOP, which glibc's headers leave out.
  static constexpr int ModemLoop = 0x8000;

  void setLoopback(bool on) const {
    const int fd = ::open(portName().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
      return;
    int bits = ModemLoop;
    ::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits);
    ::close(fd);
  }
};

// The variable that names the guest's loopback UART; unset everywhere but in the guest.
constexpr char UartLoopVariable[] = "QUILLET_CONTRACT_UART_LOOP";

// More than a pseudo-terminal takes while its master side does not read.
constexpr std::uint32_t PtyHeldOff = 1 << 20;
// More than the server, the sockets on the way and the terminal behind take while the test does
// not read; the kernel's default socket buffers on the loopback hold some megabytes.
constexpr std::uint32_t RemoteHeldOff = 32 << 20;

const char* const SocketTook = "what the sockets on the way took cannot be taken back";

// The guest's UART in its own loopback, where scripts/test-drivers names one.
std::vector<PortBackend> guestPortBackends() {
  const char* path = std::getenv(UartLoopVariable);
  if (path == nullptr || *path == '\0')
    return {};
  const std::string name = path;
  return {{"UartLoop",
           [name] { return std::make_unique<UartLoopPeer>(name); },
           ModemLines::Wired,
           {},
           1,
           {{Feature::HoldOff,
             "the loopback never holds its sender back: what no one reads is dropped at the "
             "receiver"},
            {Feature::GoAway, "the loopback has no far end to lose"}},
           os::MsRlsdOn}};
}

}  // namespace

std::vector<PortBackend> hostPortBackends() {
  std::vector<PortBackend> backends = {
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
  for (PortBackend& backend : guestPortBackends())
    backends.push_back(std::move(backend));
  return backends;
}

}  // namespace quillet::test
