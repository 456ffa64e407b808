// The address in a remote port's name: `rfc2217://host:port` or `socket://host:port`, where
// the host is a name, an IPv4 address or an IPv6 address in brackets (`[::1]:2217`).
#pragma once

#include <netdb.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillet::os::remote {

struct Address {
  std::string host;
  std::uint16_t port = 0;
};

// What the options of a port's name ask for.
struct PortOptions {
  std::optional<int> answerMs;  // timeout=<seconds>
  std::string caFile;           // cacert=<file>
};

// What a scheme speaks, for the options its names may carry.
struct SchemeTraits {
  bool comPort = false;
  bool tls = false;
};

struct PortName {
  Address address;
  PortOptions options;
};

// The address and options after `scheme` (which `name` begins with, in any case):
// host:port, perhaps a `/`, perhaps `?option&option...`. Empty with errno EINVAL when there is
// no host and port 1 to 65535, or ErrUnknownOption for an option that the scheme does not
// take or with a value it cannot take.
std::optional<PortName> parseName(std::string_view name, std::string_view scheme,
                                  SchemeTraits traits);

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
