// The ports of a POSIX host that the contract suite runs over: a pseudo-terminal, the remote
// ports through ser2net in front of one, and, inside the guest of scripts/test-drivers, a
// 16550A of the kernel's own 8250 driver in its own loopback.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

#include "tests/os/PortBackends.h"
#include "tests/support/BedPorts.h"
#include "tests/support/Pty.h"
#include "tests/support/remote/Servers.h"

namespace quillet::test {

namespace {

// A pseudo-terminal: the test plays the device on its master side, which holds the output
// off by not reading.
class PtyPeer : public Peer {
 public:
  std::string portName() const override { return pty.slavePath(); }
  void send(const std::string& bytes) override { pty.send(bytes); }
  std::string receive(std::size_t count, int timeoutMs) override {
    return pty.receive(count, timeoutMs);
  }
  void goAway() override { pty.closeMaster(); }

 protected:
  Pty pty;
};

// ser2net in front of a pseudo-terminal, whose master side the test plays; the server dying
// is the far end going away.
class Ser2netPeer final : public PtyPeer {
 public:
  explicit Ser2netPeer(Ser2net::Accepter accepter) : server_(accepter, pty.slavePath()) {}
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
  ~UartLoopPeer() override { setUartLoopback(portName(), false); }
  void attach(os::Handle port) override {
    SelfPeer::attach(port);
    setUartLoopback(portName(), true);
  }
};

// A CDC ACM line to the guest's own USB gadget: the test plays the device on the gadget's side,
// raw.
class AcmPeer final : public Peer {
 public:
  AcmPeer(std::string port, const std::string& gadget)
      : port_(std::move(port)), gadget_(::open(gadget.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    if (gadget_ >= 0)
      makeRaw(gadget_);
  }
  ~AcmPeer() override {
    if (gadget_ >= 0)
      ::close(gadget_);
  }
  AcmPeer(const AcmPeer&) = delete;
  AcmPeer& operator=(const AcmPeer&) = delete;
  std::string portName() const override { return port_; }
  void send(const std::string& bytes) override { writeAll(gadget_, bytes.data(), bytes.size()); }
  std::string receive(std::size_t count, int timeoutMs) override {
    return receiveFrom(gadget_, count, timeoutMs);
  }

 private:
  std::string port_;
  int gadget_;
};

// The variables that name the guest's ports; unset everywhere but in the guest.
constexpr char kUartLoopVariable[] = "QUILLET_CONTRACT_UART_LOOP";
constexpr char kAcmVariable[] = "QUILLET_CONTRACT_ACM";
constexpr char kAcmGadgetVariable[] = "QUILLET_CONTRACT_ACM_GADGET";

// The value of the variable `name`, or empty where it is unset.
std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// More than a pseudo-terminal takes while its master side does not read.
constexpr std::uint32_t kPtyHeldOff = 1 << 20;
// More than the server, the sockets on the way and the terminal behind take while the test does
// not read; the kernel's default socket buffers on the loopback hold some megabytes.
constexpr std::uint32_t kRemoteHeldOff = 32 << 20;

const char* const kSocketTook = "what the sockets on the way took cannot be taken back";

// The guest's ports, where scripts/test-drivers names them: a UART in its own loopback, and a
// CDC ACM line with its gadget's side. What each lacks, and why, is said here alone.
std::vector<PortBackend> guestPortBackends() {
  std::vector<PortBackend> backends;
  const std::string uart = variable(kUartLoopVariable);
  if (!uart.empty()) {
    backends.push_back({"UartLoop",
                        [uart] { return std::make_unique<UartLoopPeer>(uart); },
                        ModemLines::Wired,
                        {},
                        1,
                        {{Feature::HoldOff,
                          "the loopback never holds its sender back: what no one reads is "
                          "dropped at the receiver"},
                         {Feature::GoAway, "the loopback has no far end to lose"}},
                        os::MsRlsdOn});
  }
  const std::string acm = variable(kAcmVariable);
  const std::string gadget = variable(kAcmGadgetVariable);
  if (!acm.empty() && !gadget.empty()) {
    backends.push_back({"Acm",
                        [acm, gadget] { return std::make_unique<AcmPeer>(acm, gadget); },
                        ModemLines::Unanswered,
                        {},
                        1,
                        {{Feature::HoldOff,
                          "a purge cannot take back what the ACM driver's requests on the bus "
                          "hold (160 KiB stay queued), so a held write outlives its test"},
                         {Feature::GoAway,
                          "closing the gadget's side only drops DSR and CD; the bed's unplug "
                          "tests take the line away"}},
                        os::MsCtsOn | os::MsDsrOn | os::MsRlsdOn});
  }
  return backends;
}

}  // namespace

std::vector<PortBackend> hostPortBackends() {
  std::vector<PortBackend> backends = {
      {"Pty",
       [] { return std::make_unique<PtyPeer>(); },
       ModemLines::Refused,
       {ENOTTY, EINVAL},
       kPtyHeldOff,
       {}},
      {"Rfc2217",
       [] { return std::make_unique<Ser2netPeer>(Ser2net::Accepter::Rfc2217); },
       ModemLines::Unanswered,
       {},
       kRemoteHeldOff,
       {{Feature::PurgeEmptiesOutput, kSocketTook}}},
      {"Socket",
       [] { return std::make_unique<Ser2netPeer>(Ser2net::Accepter::Raw); },
       ModemLines::Refused,
       {EOPNOTSUPP},
       kRemoteHeldOff,
       {{Feature::PurgeEmptiesOutput, kSocketTook}}},
  };
  for (PortBackend& backend : guestPortBackends())
    backends.push_back(std::move(backend));
  return backends;
}

}  // namespace quillet::test
