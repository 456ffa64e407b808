// Small helpers for the tests of the operating-system layer: ports and events that close
// themselves, and the queue counts in one call.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "engine/os/Comm_p.h"

namespace quillet::test {

// A handle from the layer, closed when the test ends unless the test closed it itself.
class Owned {
 public:
  explicit Owned(os::Handle handle) : handle_(handle) {}
  ~Owned() { close(); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;

  os::Handle get() const { return handle_; }
  bool valid() const { return handle_ != os::InvalidHandle; }
  bool close() {
    bool closed = valid() && os::closeHandle(handle_);
    handle_ = os::InvalidHandle;
    return closed;
  }

 private:
  os::Handle handle_;
};

inline os::ComStat queues(os::Handle port) {
  std::uint32_t errors = 0;
  os::ComStat status{};
  os::clearCommError(port, errors, &status);
  return status;
}

inline bool sameDcb(const os::Dcb& a, const os::Dcb& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The flag word of the engine's Config without flow control or parity: binary, DTR and RTS
// enabled.
inline constexpr std::uint32_t kConfiguredFlags =
    os::dcb::Binary | os::dcb::DtrControlEnable | os::dcb::RtsControlEnable;

// A block as the engine's Config writes it: 8N1 at 9600, RTS and DTR enabled.
inline os::Dcb configuredDcb() {
  os::Dcb dcb{};
  dcb.DCBlength = sizeof dcb;
  dcb.BaudRate = 9600;
  dcb.Flags = kConfiguredFlags;
  dcb.XonLim = 1024;
  dcb.XoffLim = 1024;
  dcb.ByteSize = 8;
  dcb.XonChar = 17;
  dcb.XoffChar = 19;
  return dcb;
}

}  // namespace quillet::test
