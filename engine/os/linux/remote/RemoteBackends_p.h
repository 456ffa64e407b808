// Ports served over TCP: `rfc2217://host:port` (Telnet with the Com Port Control option, as
// ser2net and other terminal servers speak it) and `socket://host:port` (raw bytes). A closed
// connection is a hang-up. The scheme may come in any case, the address may end in `/`, and
// options may follow as pyserial writes them (`?timeout=3`):
//   timeout=<seconds>  how long the server may take to answer a setting (rfc2217 only)
//   cacert=<file>      the authorities that the server's certificate is checked against, in
//                      place of the system's store (TLS only)
// An option the port does not know fails the open with ErrUnknownOption, whose text names it.
//
// `rfc2217s://` and `sockets://` are the same over TLS: the server's certificate must be
// vouched for by a trusted authority and be for the host as the name gives it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/os/Device_p.h"

namespace quillet::os {

inline constexpr std::string_view Rfc2217Scheme = "rfc2217://";
inline constexpr std::string_view SocketScheme = "socket://";
// The same over TLS.
inline constexpr std::string_view Rfc2217TlsScheme = "rfc2217s://";
inline constexpr std::string_view SocketTlsScheme = "sockets://";

std::shared_ptr<Device> openRfc2217Device(const std::string& name);
std::shared_ptr<Device> openSocketDevice(const std::string& name);
std::shared_ptr<Device> openRfc2217TlsDevice(const std::string& name);
std::shared_ptr<Device> openSocketTlsDevice(const std::string& name);

namespace remote {

// How long a connect may take (an RFC 2217 server's taking the option included), and how long
// the server may take to answer a setting before it counts as not answering.
struct Timeouts {
  int connectMs = 5000;
  int answerMs = 2000;
};

// Replaces the time-outs for the ports opened from now on; tests use short ones.
void setTimeouts(const Timeouts& timeouts);
Timeouts timeouts();

}  // namespace remote

}  // namespace quillet::os
