/*
 * Reads the name of a remote port into an address and options. schemeOf() finds the scheme the
 * name begins with, and parseName() takes that scheme, cuts off its prefix and gives the parts
 * before and after the question mark to parseAddress() and parseOptions(). The scheme's traits
 * decide which options are accepted. A rejected option is kept through setUnknownOption() for the
 * error's text.
 */
#include "engine/os/remote/PortName_p.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "engine/os/Host_p.h"
#include "engine/os/remote/RemoteErrors_p.h"

namespace quillet::os::remote {

namespace {

constexpr Scheme Schemes[] = {
    {Rfc2217Scheme, {.comPort = true, .tls = false}},
    {SocketScheme, {.comPort = false, .tls = false}},
    {Rfc2217TlsScheme, {.comPort = true, .tls = true}},
    {SocketTlsScheme, {.comPort = false, .tls = true}},
};

// Lowers only the characters of name, so prefix must be in lower case.
bool startsWithInAnyCase(std::string_view name, std::string_view prefix) {
  return name.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), name.begin(), [](char a, char b) {
           // The cast is needed because tolower() is undefined for negative char values.
           return a == std::tolower(static_cast<unsigned char>(b));
         });
}

std::optional<std::uint16_t> parsePort(std::string_view text) {
  unsigned value = 0;
  // The end check refuses trailing characters, as in 2217x.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value == 0 ||
      value > 65535)
    return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::optional<Address> parseAddress(std::string_view rest) {
  std::string_view host;
  std::string_view port;
  if (rest.starts_with('[')) {
    std::size_t close = rest.find(']');
    // A bracket that ends the name leaves an empty piece here, which is refused too. From
    // [::1]:2217 come the host ::1 and the port 2217.
    if (close == std::string_view::npos || rest.substr(close + 1, 1) != ":")
      return std::nullopt;
    host = rest.substr(1, close - 1);
    port = rest.substr(close + 2);
  } else {
    std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos)
      return std::nullopt;
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    // An IPv6 address must come in brackets, or its last group would be read as the port.
    if (host.find(':') != std::string_view::npos)
      return std::nullopt;
  }
  auto number = parsePort(port);
  if (host.empty() || !number)
    return std::nullopt;
  return Address{std::string(host), *number};
}

// A time in seconds, as pyserial takes it, up to an hour.
std::optional<int> parseSeconds(std::string_view text) {
  double seconds = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // Written as a negation so that NaN, which from_chars() can read, is refused as well.
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() || !(seconds > 0) ||
      seconds > 3600)
    return std::nullopt;
  return static_cast<int>(seconds * 1000);
}

// Takes the options one by one; empty ones are skipped, and of a repeated option the last counts.
bool parseOptions(std::string_view query, SchemeTraits traits, PortOptions& options) {
  while (!query.empty()) {
    const std::size_t next = query.find('&');
    const std::string_view option = query.substr(0, next);
    query = next == std::string_view::npos ? std::string_view() : query.substr(next + 1);
    if (option.empty())
      continue;
    if (traits.comPort && option.starts_with("timeout=")) {
      // A time that cannot be read falls through to the unknown option below, as an empty cacert
      // does.
      options.answerMs = parseSeconds(option.substr(8));
      if (options.answerMs)
        continue;
    }
    if (traits.tls && option.starts_with("cacert=") && option.size() > 7) {
      options.caFile = option.substr(7);
      continue;
    }
    setUnknownOption(option);
    return false;
  }
  return true;
}

}  // namespace

std::optional<Scheme> schemeOf(std::string_view name) {
  for (const Scheme& scheme : Schemes) {
    if (startsWithInAnyCase(name, scheme.prefix))
      return scheme;
  }
  return std::nullopt;
}

std::optional<PortName> parseName(std::string_view name, const Scheme& scheme, int& error) {
  // Only the prefix's length is used, so name must be one that schemeOf() matched to this scheme;
  // a shorter name would make substr() throw.
  std::string_view rest = name.substr(scheme.prefix.size());
  std::string_view query;
  // The query goes first, so that colons and slashes in a cacert path are not taken for part of
  // the address.
  if (std::size_t mark = rest.find('?'); mark != std::string_view::npos) {
    query = rest.substr(mark + 1);
    rest = rest.substr(0, mark);
  }
  if (rest.ends_with('/'))
    rest.remove_suffix(1);
  auto address = parseAddress(rest);
  if (!address) {
    error = host::ErrorInvalidArgument;
    return std::nullopt;
  }
  PortName parsed{*address, {}};
  if (!parseOptions(query, scheme.traits, parsed.options)) {
    error = ErrUnknownOption;
    return std::nullopt;
  }
  return parsed;
}

}  // namespace quillet::os::remote
