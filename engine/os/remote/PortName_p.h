// The name of a port served over TCP: `rfc2217://host:port` (Telnet with the Com Port Control
// option, as ser2net and other terminal servers speak it) and `socket://host:port` (raw bytes),
// and the same over TLS, `rfc2217s://` and `sockets://`. The host is a name, an IPv4 address or
// an IPv6 address in brackets (`[::1]:2217`). The scheme may come in any case, the address may
// end in `/`, and options may follow as pyserial writes them (`?timeout=3`):
//   timeout=<seconds>  how long the server may take to answer a setting (rfc2217 only)
//   cacert=<file>      the authorities that the server's certificate is checked against, in
//                      place of the system's store (TLS only)
// An option the port does not know fails the open with ErrUnknownOption, whose text names it.
// Only text is read here, the same on every host; the connection is each platform's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillet::os::remote {

inline constexpr std::string_view Rfc2217Scheme = "rfc2217://";
inline constexpr std::string_view SocketScheme = "socket://";
// The same over TLS.
inline constexpr std::string_view Rfc2217TlsScheme = "rfc2217s://";
inline constexpr std::string_view SocketTlsScheme = "sockets://";

// What a scheme speaks, for the options its names may carry.
struct SchemeTraits {
  bool comPort = false;
  bool tls = false;
};

struct Scheme {
  std::string_view prefix;
  SchemeTraits traits;
};

// The remote scheme that `name` begins with, in any case; empty when `name` is no remote port.
std::optional<Scheme> schemeOf(std::string_view name);

struct Address {
  std::string host;
  std::uint16_t port = 0;
};

// What the options of a port's name ask for.
struct PortOptions {
  std::optional<int> answerMs;  // timeout=<seconds>
  std::string caFile;           // cacert=<file>
};

struct PortName {
  Address address;
  PortOptions options;
};

// The address and options after the prefix of `scheme` (which `name` begins with, in any
// case): host:port, perhaps a `/`, perhaps `?option&option...`. Empty with `error` set to the
// host's invalid-argument code when there is no host and port 1 to 65535, or to
// ErrUnknownOption for an option that the scheme does not take or with a value it cannot take.
std::optional<PortName> parseName(std::string_view name, const Scheme& scheme, int& error);

}  // namespace quillet::os::remote
