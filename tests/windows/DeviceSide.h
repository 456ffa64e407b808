// The device on the far side of a port under test, whichever stands behind it: the bridge of a
// COM port that Wine maps to a pseudo-terminal (tests/windows/DevicePeer.h) or the model of a
// driver (tests/windows/DriverModel.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillet::test {

class DeviceSide {
 public:
  virtual ~DeviceSide() = default;

  // The device sends `bytes`: they arrive at the port.
  virtual void send(std::string_view bytes) = 0;
  // Up to `count` bytes that the port sent: all of them, or what came before `timeoutMs` ran out.
  virtual std::string receive(std::size_t count, int timeoutMs) = 0;
  // The device goes away (a pty's master closed, an adapter pulled).
  virtual void hangUp() = 0;
};

}  // namespace quillet::test
