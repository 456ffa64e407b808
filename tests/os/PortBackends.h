// The backends that the contract suite of the operating-system layer runs over, each with the
// far end the test plays against it and the one table of what it lacks.
//
// Adding a backend is one entry in a table: a name, a way to start its peer, how its modem
// lines answer, and the features it lacks with the reason. The backends of every host (the test
// double, the loopback plug) are listed in tests/os/PortBackends.cpp; those of one host in a
// file of that host's own (tests/os/PosixPortBackends.cpp, tests/windows/WindowsPortBackends.cpp).
// A backend that needs a machine of its own (a guest with the kernel's drivers, Wine's bridged
// ports) adds its entry only where that machine is present, so that the suite runs wherever it
// is built.
#pragma once

#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "engine/os/Types.h"

namespace quillet::test {

// The far end of a port under test: what the test plays as the device or the line.
class Peer {
 public:
  virtual ~Peer() = default;

  // The name the port opens by.
  virtual std::string portName() const = 0;
  // Called once the port is open; a loopback plays its far end through the port itself.
  virtual void attach(os::Handle port) { static_cast<void>(port); }
  // The far end sends `bytes` to the port; may block until the port has taken them.
  virtual void send(const std::string& bytes) = 0;
  // What the port sent, until `count` bytes have come or `timeoutMs` ran out.
  virtual std::string receive(std::size_t count, int timeoutMs) = 0;
  // The far end stops taking what the port sends, and takes it again (for Feature::HoldOff).
  virtual void holdOff() {}
  virtual void release() {}
  // The far end goes away with the port open (for Feature::GoAway).
  virtual void goAway() {}
  // The input lines the far end raises, as os::Ms* bits, and the output lines it sees, as
  // os::MsCtsOn for RTS and os::MsDsrOn for DTR (for ModemLines::Scripted).
  virtual void raiseInputLines(std::uint32_t msBits) { static_cast<void>(msBits); }
  virtual std::uint32_t seenOutputLines() const { return 0; }
};

// A port that is its own far end (the loopback plug, a UART in its own loopback): the peer
// writes and reads the port itself. Nothing reads while the peer holds off, so a write beyond
// the room on the way stays pending where the port holds its sender back.
class SelfPeer : public Peer {
 public:
  explicit SelfPeer(std::string name) : name_(std::move(name)) {}
  std::string portName() const override { return name_; }
  void attach(os::Handle port) override { port_ = port; }
  void send(const std::string& bytes) override;
  std::string receive(std::size_t count, int timeoutMs) override;

 private:
  std::string name_;
  os::Handle port_ = os::InvalidHandle;
};

// What a backend may lack; the suite skips with the reason the table gives.
enum class Feature {
  HoldOff,             // a far end that holds the output off, so that a write stays pending
  GoAway,              // a far end that can go away while the port is open
  EmptyOutputHolds,    // a wait for an empty output ends at once while nothing is queued
  PurgeEmptiesOutput,  // a purge of the output leaves nothing queued on the way
  InputOutlivesLoss,   // bytes that wait at the port when the far end goes are still delivered
};

// How a backend's modem lines answer.
enum class ModemLines {
  Wired,       // a loopback plug: RTS drives CTS, DTR drives DSR and CD
  Scripted,    // the far end raises the input lines and sees the output lines
  Refused,     // no lines: reading and driving them fail with one of `lineRefusals`
  Unanswered,  // driving them succeeds, and they read as all off (but `steadyLines`)
};

struct PortBackend {
  std::string name;  // a test name's part: letters and digits
  std::function<std::unique_ptr<Peer>()> start;
  ModemLines lines;
  std::vector<int> lineRefusals;  // for ModemLines::Refused
  // A write this large stays pending while the far end holds the output off.
  std::uint32_t heldOffBytes = 1;
  std::map<Feature, std::string> lacks;
  // Input lines that stay on whatever the port drives (for ModemLines::Wired and Unanswered): a
  // UART's own loopback wires OUT2, which the driver keeps on as the interrupt gate, to CD; a
  // USB gadget's ACM function raises DSR and CD while its side is open, and the ACM driver
  // reports CTS always.
  std::uint32_t steadyLines = 0;
  // What the port's calls fail with once the far end went away (for Feature::GoAway): the I/O
  // that was pending, and each call after.
  std::vector<int> goneErrors = {EIO};
};

// Every backend of this host: those of every host, then `hostPortBackends()`.
std::vector<PortBackend> portBackends();
// The backends of this host alone, from the host's own file.
std::vector<PortBackend> hostPortBackends();

// For the test names and messages of a parameterised test.
inline void PrintTo(const PortBackend& backend, std::ostream* out) {
  *out << backend.name;
}

// The port's side of a transfer, through the layer's calls as the engine makes them: writes all
// of `bytes`, awaiting a write the port cannot take at once; true when all went.
bool writeToPort(os::Handle port, const std::string& bytes);
// Reads until `count` bytes have come or `timeoutMs` ran out; returns what came.
std::string readFromPort(os::Handle port, std::size_t count, std::uint32_t timeoutMs);

}  // namespace quillet::test
