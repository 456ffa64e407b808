// Whether a backend's port is still open, and what closing it ends, for every backend: the test
// at the top of each call and the first steps of `close`. Guarded by the backend's own lock.
#pragma once

#include "engine/os/Comm_p.h"
#include "engine/os/EventWaits_p.h"
#include "engine/os/Host_p.h"
#include "engine/os/Transfer_p.h"

namespace quillet::os {

class OpenState {
 public:
  // True while the port is open; once it is closed, false with the host's "bad handle" as the
  // last error, which every call on a closed port fails with.
  bool check() const {
    if (closed_)
      setLastError(host::ErrorBadHandle);
    return !closed_;
  }
  // Ends the port's openness; true the first time, and later false as `check` is.
  bool close() {
    if (!check())
      return false;
    closed_ = true;
    return true;
  }
  bool isClosed() const { return closed_; }

 private:
  bool closed_ = false;
};

// Ends what a port that closes leaves pending: its transfers fail as aborted, and its event waits
// end with no events. The backend then wakes whoever waits for them.
void endPending(Transfer& read, Transfer& write, EventWaits& eventWaits);

}  // namespace quillet::os
