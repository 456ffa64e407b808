#include "engine/os/ErrorKinds.h"

#include <windows.h>

namespace quillet::os {

ErrorKind classifyError(int code) {
  switch (code) {
    // What the drivers of USB adapters answer once the adapter is pulled: the calls that follow
    // fail as a bad command, the I/O that was pending as a general failure or as cancelled. The
    // engine itself reports a cancel only where it did not cancel the transfer itself.
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_OPERATION_ABORTED:
    // What Wine answers for a Linux terminal that hung up (an adapter pulled, a pty's peer gone):
    // the calls after, and a read that was pending.
    case ERROR_NOT_READY:
    case ERROR_BROKEN_PIPE:
      return ErrorKind::DeviceGone;
    // Windows opens a port for one program at a time and refuses the others access; a remote
    // port's server that serves one client at a time turns the others away as busy.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      return ErrorKind::InUse;
    default:
      return ErrorKind::Other;
  }
}

}  // namespace quillet::os
