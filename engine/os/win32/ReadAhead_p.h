// The wait for received bytes on a driver that cannot wait for events itself.
//
// Wine ends every WaitCommEvent on a pseudo-terminal at once as cancelled, since the modem
// status it looks at first fails there. On such a port the layer waits for a byte by reading
// one: an overlapped read of a single byte, which completes when one comes in. That byte is
// held and goes in front of the next read, and counts in the input queue until then. The
// owner guards it with its own lock.
#pragma once

#include <windows.h>

#include <cstdint>

#include "engine/os/win32/Operation_p.h"

namespace quillet::os::win32 {

class ReadAhead {
 public:
  // Starts the read of one byte unless a byte is held or the read runs or failed already.
  void start(HANDLE port);
  // Takes in the outcome of a read that has completed.
  void settle(HANDLE port);
  // Ends a read still running; a byte that came in meanwhile is held.
  void stop(HANDLE port);
  // A read that failed (the port hung up) is not tried again until `rearm`, so that a wait on
  // such a port sleeps out its time-out instead of spinning.
  void rearm() { failed_ = false; }
  // Drops the held byte (the input was purged).
  void clear() { holding_ = false; }

  bool holding() const { return holding_; }
  bool running() const { return read_.inFlight(); }
  HANDLE completion() const { return read_.done; }
  // Hands the held byte over; false when none is held.
  bool take(std::uint8_t& byte);

 private:
  Operation read_;
  const Overlapped record_{};
  std::uint8_t byte_ = 0;
  bool holding_ = false;
  bool failed_ = false;
};

}  // namespace quillet::os::win32
