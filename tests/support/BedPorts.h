// The ports of the driver bed's guest (scripts/test-drivers), as the bed names them to the test
// programs it runs there, one environment variable a port. Unset anywhere else: there the tests
// take a pseudo-terminal or the loopback port, as they always did.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "tests/support/Pty.h"

namespace quillet::test {

// A 16550A of the kernel's 8250 driver, for its own loopback.
inline constexpr char kBedUartLoopVariable[] = "QUILLET_BED_UART_LOOP";
// A CDC ACM line to the guest's own USB gadget, and the gadget's side of it.
inline constexpr char kBedAcmVariable[] = "QUILLET_BED_ACM";
inline constexpr char kBedAcmGadgetVariable[] = "QUILLET_BED_ACM_GADGET";

// The port that `variable` names, or empty where it is unset.
std::string bedPort(const char* variable);

// Puts the UART at `path` into its own loopback (TX to RX, RTS to CTS, DTR to DSR, OUT2 to CD)
// or out of it. The 8250 keeps the bit after the last close, so an engine that opens the port
// later finds it set.
bool setUartLoopback(const std::string& path, bool on);

// A port whose output lines come back on its inputs, and its output on its input: the loopback
// port, where DTR drives CD too, or, where the bed names one, a UART put into its own loopback
// while this lives, whose CD is its OUT2, which the driver keeps on.
class LoopedPort {
 public:
  LoopedPort();  // a UART that does not go into its loopback fails the test
  ~LoopedPort();
  LoopedPort(const LoopedPort&) = delete;
  LoopedPort& operator=(const LoopedPort&) = delete;

  const std::string& name() const { return name_; }
  // What CD reads while DTR is `dtr`.
  bool carrier(bool dtr) const { return dtr || uart_; }

 private:
  std::string name_;
  bool uart_;
};

// Whether `path` exists (or, with `present` false, is gone) within `timeoutMs`.
bool waitForPath(const std::string& path, bool present, int timeoutMs);

// The device at the far end of a port, played by the test, which can pull it out: a
// pseudo-terminal's master side, or, where the bed names a CDC ACM line, the gadget's side of it,
// pulled by disconnecting the gadget's USB controller. The names are the pseudo-terminal's, so
// that a test takes either.
class DeviceEnd {
 public:
  DeviceEnd();
  // Puts a pulled line back (a new gadget: its controller does not bring back the old one) and
  // waits for it, so that the next test finds it; the port must be closed by then.
  ~DeviceEnd();
  DeviceEnd(const DeviceEnd&) = delete;
  DeviceEnd& operator=(const DeviceEnd&) = delete;

  // The port's name, as the engine opens it.
  const std::string& slavePath() const;
  // Writes all of `bytes` to the port (the device sends).
  void send(const std::string& bytes);
  // What the port sent, until `count` bytes have come or `timeoutMs` ran out.
  std::string receive(std::size_t count, int timeoutMs = 2000);
  // The device goes; once this returns, its port has seen the hang-up.
  void closeMaster();

 private:
  std::optional<Pty> pty_;
  std::string port_;
  int gadget_ = -1;
  bool pulled_ = false;
};

}  // namespace quillet::test
