// What an operating-system error code that the engine reports (`LastError`) means for the
// port's owner. The codes are the host's own: errno values on POSIX, system error codes on
// Windows, where the same numbers mean other things (5 is EIO and ERROR_ACCESS_DENIED). So each
// platform classifies its own codes (engine/os/linux/ErrorKinds.cpp,
// engine/os/win32/ErrorKinds.cpp), and an owner asks here instead of reading numbers.
#pragma once

namespace quillet::os {

enum class ErrorKind {
  Other,
  // The port's device has gone for good: an adapter unplugged, a pseudo-terminal's peer
  // closed, a remote server gone.
  DeviceGone,
  // Another program holds the port.
  InUse,
  // This user may not use the port.
  NoAccess,
  // The name is a device that is no serial line: a terminal of this machine, a console.
  NotASerialLine,
};

// The kind of `code`; engine codes (9991 to 10003) and 0 are Other.
ErrorKind classifyError(int code);

}  // namespace quillet::os
