// The connection to the address in a remote port's name, over the system's sockets.
#pragma once

#include <netdb.h>

#include <chrono>
#include <functional>
#include <string>

#include "engine/os/remote/PortName_p.h"

namespace quillet::os::remote {

// Connects to `address` within `timeoutMs` (the name's lookup included), trying each address
// the host resolves to, and returns the connected socket, non-blocking, with Nagle's delay
// off. -1 with errno otherwise (ErrNameNotResolved when the name led nowhere in time).
int connectTo(const Address& address, int timeoutMs);

// How long a close waits at most for the peer to take what is still queued for it.
inline constexpr std::chrono::milliseconds FarewellLimit{500};

// Ends the connection on `socket` in order, by `deadline`: a FIN after what is queued, and then
// whatever the peer sends is read and dropped until it has acknowledged everything or closed
// too, so that nothing is left unread (closing with bytes unread would send a reset, which drops
// what we queued). `waitFor` sleeps a step until the socket is ready for the events given, as
// `awaitStep` does.
void endInOrder(int socket, std::chrono::steady_clock::time_point deadline,
                const std::function<void(short events)>& waitFor);
// Sleeps until `socket` is ready for `events`, for a step at most: the peer's acknowledgement
// brings no event of its own.
void awaitStep(int socket, short events);

// The lookup of a host name, as getaddrinfo does it; tests put in one that plays a slow or
// failing resolver, and null puts the system's back.
using Resolver = std::function<int(const std::string& host, const std::string& service,
                                   const addrinfo& hints, addrinfo** found)>;
void setResolver(Resolver resolver);

}  // namespace quillet::os::remote
