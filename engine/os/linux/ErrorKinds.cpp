/*
 * Sorts errno values into kinds of failure; unlisted codes, 0 included, give `Other`.
 */
#include "engine/os/ErrorKinds.h"

#include <cerrno>

namespace quillet::os {

ErrorKind classifyError(int code) {
  switch (code) {
    case EIO:
    case ENXIO:
    case ENODEV:
    case EPIPE:
    // A socket's lost connection counts as a vanished device.
    case ECONNRESET:
    case ECONNABORTED:
    case ENOTCONN:
    case ESHUTDOWN:
      return ErrorKind::DeviceGone;
    case EBUSY:
      return ErrorKind::InUse;
    case EACCES:
      return ErrorKind::NoAccess;
    // Terminal requests fail so on non-terminals.
    case ENOTTY:
      return ErrorKind::NotASerialLine;
    default:
      return ErrorKind::Other;
  }
}

}  // namespace quillet::os
