// The connection to the address in a remote port's name, over the system's sockets.
#pragma once

#include <netdb.h>

#include <functional>
#include <string>

#include "engine/os/remote/PortName_p.h"

namespace quillet::os::remote {

// Connects to `address` within `timeoutMs` (the name's lookup included), trying each address
// the host resolves to, and returns the connected socket, non-blocking, with Nagle's delay
// off. -1 with errno otherwise (ErrNameNotResolved when the name led nowhere in time).
int connectTo(const Address& address, int timeoutMs);

// The lookup of a host name, as getaddrinfo does it; tests put in one that plays a slow or
// failing resolver, and null puts the system's back.
using Resolver = std::function<int(const std::string& host, const std::string& service,
                                   const addrinfo& hints, addrinfo** found)>;
void setResolver(Resolver resolver);

}  // namespace quillet::os::remote
