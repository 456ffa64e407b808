// The device on the far side of a COM port that the test script maps to a pseudo-terminal.
//
// A Windows program cannot hold a pty's master, so a Linux helper (pty_bridge.py) holds it and
// passes its bytes both ways over a TCP connection on 127.0.0.1; the test plays the device
// through that connection. Each connection gets a pty of its own, and closing it closes the
// master: the port hangs up. The script names the ports and their bridges in QUILLET_WINE_PORTS
// ("COM10=40001,COM11=40002").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/windows/DeviceSide.h"

namespace quillet::test {

// The COM ports that the script has bridged, in its order; empty when the tests run without it.
std::vector<std::string> bridgedPorts();

class DevicePeer final : public DeviceSide {
 public:
  // Connects to the bridge of `port` and waits until its pty is ready to be opened.
  explicit DevicePeer(const std::string& port);
  ~DevicePeer() override;
  DevicePeer(const DevicePeer&) = delete;
  DevicePeer& operator=(const DevicePeer&) = delete;

  void send(std::string_view bytes) override;
  std::string receive(std::size_t count, int timeoutMs) override;
  // Ends the connection: the bridge closes the pty's master, and the port hangs up.
  void hangUp() override;

 private:
  std::uintptr_t socket_;
};

}  // namespace quillet::test
