#include "component/PortErrors.h"

#include <cerrno>

namespace quillet {

bool isDeviceGone(int error) {
  switch (error) {
    case EIO:
    case ENXIO:
    case ENODEV:
    case EPIPE:
    case ECONNRESET:
    case ECONNABORTED:
    case ENOTCONN:
    case ESHUTDOWN:
      return true;
    default:
      return false;
  }
}

std::string openFailureReason(int error, const std::string& description, const std::string& group) {
  if (description.empty()) {
    return {};
  }
  switch (error) {
    case EACCES:
      return description +
             ". This user may not use the port: ask for membership of the group that owns it (" +
             (group.empty() ? std::string("dialout on most systems") : group) +
             "), then log in again.";
    case EBUSY:
      return description + ". Another program holds the port: close it there first.";
    case ENOTTY:
      return description +
             ". This is not a serial line: a terminal of this machine (such as /dev/tty or a "
             "console), or no terminal at all.";
    default:
      return description + ".";
  }
}

}  // namespace quillet
