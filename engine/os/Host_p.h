// What the layer asks of the host system itself, apart from any port: its error codes for the
// layer's own failures, its clock, its error texts, the backends of the schemes it serves and the
// one that opens its own device names. Each platform has one source that defines these
// (engine/os/linux/PosixHost.cpp, engine/os/win32/Win32Host.cpp).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/os/Device_p.h"

namespace quillet::os::host {

// The host's codes for a handle that names no open object, an argument the call cannot take,
// and an object that is in use (EBADF, EINVAL, EBUSY on POSIX).
extern const int ErrorBadHandle;
extern const int ErrorInvalidArgument;
extern const int ErrorBusy;

// The host's monotonic clock, with its tick in milliseconds modulo 2^32.
Clock& clock();

// The host's message for an error code in UTF-8, at most 255 bytes; empty when it has none.
std::string formatMessage(int code);

// Opens a name that no registered backend claims: the host's own serial ports.
std::shared_ptr<Device> openPort(const std::string& name);

// A backend of the host's that a scheme of port names chooses (ports served over TCP, say).
struct Scheme {
  std::string_view prefix;  // as `rfc2217://`
  DeviceFactory open;
};
// The host's schemes, which the registry of backends (engine/os/Device_p.h) takes when it is
// first used.
std::vector<Scheme> schemes();

}  // namespace quillet::os::host
