// Case folding for the fixed ASCII texts of the interface (port-name prefixes, parity letters,
// setting names). It never depends on the locale: under some locales `toupper` maps other bytes
// too (Turkish 'i', Latin-1 letters), and a port name must mean the same everywhere.
#pragma once

namespace quillet {

constexpr char asciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace quillet
