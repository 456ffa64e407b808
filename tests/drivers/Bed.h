// What the tests inside the driver bed's guest share: its devices, the host peer that plays
// their far ends, and a way to run a call that may never end.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "engine/BlockSerial.h"
#include "tests/support/BedPorts.h"

namespace quillet::bed {

// The guest's lines, as scripts/test-drivers wires them.
inline constexpr char kPeerUart[] = "/dev/ttyS0";   // a 16550A whose far end is the host peer
inline constexpr char kBreakUart[] = "/dev/ttyS1";  // a 16550A behind a telnet-framed socket
inline constexpr char kLoopUart[] = "/dev/ttyS2";   // a 16550A on nothing, for its own loopback
inline constexpr char kFtdi[] = "/dev/ttyUSB0";     // QEMU's FT232 on an xHCI bus
inline constexpr char kAcm[] = "/dev/ttyACM0";      // CDC ACM, to the guest's own gadget
inline constexpr char kGadget[] = "/dev/ttyGS0";    // the gadget's side of that line

// Asks the host peer (scripts/test-drivers' tests/drivers/host_peer.py) for one thing and
// returns its answer: "ok" or "error TEXT".
std::string askHost(const std::string& request);

using quillet::test::waitForPath;

// Writes `text` into a sysfs or procfs file; false when it cannot.
bool writeFile(const std::string& path, const std::string& text);

using quillet::test::setUartLoopback;

// An engine on a port, kept alive by every thread that still uses it.
using SharedPort = std::shared_ptr<TBlockSerial>;
SharedPort openPort(const std::string& path);

// Runs `call` on a thread of its own and waits up to `limit` for it. A call that does not end
// within it is ended by closing the port (which ends every wait), and is left to finish on its
// own if even that fails. Returns how long the call took, or nothing when it overran.
struct Outcome {
  bool ended;
  std::chrono::milliseconds took;
};
Outcome runBounded(const SharedPort& port, std::chrono::milliseconds limit,
                   std::function<void(TBlockSerial&)> call);

}  // namespace quillet::bed
