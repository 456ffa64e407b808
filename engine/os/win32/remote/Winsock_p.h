// The connection of a remote port over Winsock: the address in its name, reached within the
// connect limit.
#pragma once

#include <winsock2.h>

#include "engine/os/remote/PortName_p.h"

namespace quillet::os::win32 {

// Connects to `address` within `timeoutMs` (the name's lookup included), trying each address
// the host resolves to, and returns the connected socket, non-blocking, with Nagle's delay off.
// INVALID_SOCKET with the Winsock error in `error` otherwise (ErrNameNotResolved when the name
// led nowhere in time).
SOCKET connectTo(const remote::Address& address, int timeoutMs, int& error);

}  // namespace quillet::os::win32
