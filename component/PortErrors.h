// What the component makes of the operating system's error codes that the engine reports: which
// ones mean that the device has gone, and what a user can do about a port that would not open.
// The codes are the host's own; the OS layer of each platform tells their kind
// (engine/os/ErrorKinds.h).
#pragma once

#include <string>

namespace quillet {

// True for the errors that a port gives once its device has gone for good: an adapter
// unplugged, a pseudo-terminal's peer closed, a remote server gone.
bool isDeviceGone(int error);

// The second line of the open error: the OS's reason and, where there is one, how to get the
// port (access rights, another program holding it). Empty when the engine gives no reason.
// `group` is the group that owns the device, named in the hint on access rights when known.
std::string openFailureReason(int error, const std::string& description,
                              const std::string& group = {});

}  // namespace quillet
