/*
 * Offers stateless arithmetic on ticks, line ends and byte order, plus a stream write. Ticks are
 * unsigned 32-bit values that wrap, so two of them are compared through the delta routine, not by
 * plain order.
 */
#include "engine/Helpers.h"

#include "engine/os/Comm_p.h"

namespace os = quillet::os;
using quillet::ByteStream;

std::uint32_t GetTick() {
  std::int64_t frequency = 0;
  // A zero frequency must not reach the division below.
  if (!os::queryPerformanceFrequency(frequency) || frequency <= 0)
    return os::getTickCount();
  std::int64_t counter = 0;
  os::queryPerformanceCounter(counter);
  // Dividing first keeps the product within range for any counter value.
  long double ms = static_cast<long double>(counter) / static_cast<long double>(frequency) * 1000;
  // Going through 64 bits makes the wrap a defined modulo 2^32; a direct conversion of an
  // oversized floating value is undefined.
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(ms));
}

std::uint32_t TickDelta(std::uint32_t TickOld, std::uint32_t TickNew) {
  if (TickOld == TickNew)
    return 0;
  if (TickNew > TickOld)
    return TickNew - TickOld;
  // Shifting by half the range tells a wrap from a step back: 0xFFFFFFF0 to 0x10 becomes
  // 0x7FFFFFF0 to 0x80000010, giving 32, while 1000 to 990 stays descending and is negated to 10.
  std::uint32_t oldShifted = TickOld + 0x80000000u;
  std::uint32_t newShifted = TickNew + 0x80000000u;
  std::uint32_t delta = newShifted - oldShifted;
  if (newShifted < oldShifted)
    delta = 0u - delta;
  return delta;
}

std::string CodeLongInt(std::int32_t Value) {
  auto bits = static_cast<std::uint32_t>(Value);
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i)
    bytes[static_cast<std::size_t>(i)] = static_cast<char>((bits >> (24 - 8 * i)) & 0xFF);
  return bytes;
}

std::int32_t PosCRLF(const std::string& Value, std::string& Terminator) {
  Terminator.clear();
  std::size_t at = Value.find_first_of("\r\n");
  if (at == std::string::npos)
    return -1;
  Terminator = Value.substr(at, 1);
  if (at + 1 < Value.size()) {
    char next = Value[at + 1];
    // Only unlike bytes pair up, so CR CR ends at the first CR.
    if ((Value[at] == CR && next == LF) || (Value[at] == LF && next == CR))
      Terminator += next;
  }
  return static_cast<std::int32_t>(at + 1);
}

void* IncPoint(void* P, std::int32_t Value) {
  return static_cast<char*>(P) + Value;
}

std::int32_t SwapBytes(std::int32_t Value) {
  std::string bytes = CodeLongInt(Value);
  std::uint32_t swapped = 0;
  // Reading the most-significant-first bytes from the last turns 0x01020304 into 0x04030201.
  for (int i = 3; i >= 0; --i)
    swapped = (swapped << 8) | static_cast<std::uint8_t>(bytes[static_cast<std::size_t>(i)]);
  return static_cast<std::int32_t>(swapped);
}

void WriteStrToStream(ByteStream& Stream, const std::string& Value) {
  Stream.Write(Value.data(), static_cast<std::int32_t>(Value.size()));
}
