/*
 * Sorts a host error code by the kind the OS layer gives it, both to tell whether the device is
 * gone and to choose the advice added to the reason for a failed open.
 */
#include "component/PortErrors.h"

#include "engine/os/ErrorKinds.h"

namespace quillet {

bool isDeviceGone(int error) {
  return os::classifyError(error) == os::ErrorKind::DeviceGone;
}

std::string openFailureReason(int error, const std::string& description, const std::string& group) {
  if (description.empty()) {
    return {};
  }
  switch (os::classifyError(error)) {
    case os::ErrorKind::NoAccess:
      // An unknown owner gives a general hint: with an empty group the brackets hold "dialout on
      // most systems".
      return description +
             ". This user may not use the port: ask for membership of the group that owns it (" +
             (group.empty() ? std::string("dialout on most systems") : group) +
             "), then log in again.";
    case os::ErrorKind::InUse:
      return description + ". Another program holds the port: close it there first.";
    case os::ErrorKind::NotASerialLine:
      return description +
             ". This is not a serial line: a terminal of this machine (such as /dev/tty or a "
             "console), or no terminal at all.";
    default:
      return description + ".";
  }
}

}  // namespace quillet
