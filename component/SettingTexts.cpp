/*
 * Converts line settings to display texts and back. The named functions only pick the table and
 * the fallback; the work is in two templates that treat a position in the table as the member's
 * ordinal. Reordering a table without its enumeration would therefore change what a text means,
 * with no error from the compiler.
 */
#include "component/SettingTexts.h"

#include <cstddef>
#include <string_view>

#include "engine/AsciiCase.h"

namespace {

bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Both sides are folded, so "hardware" finds "HardWare" despite its inner capital.
    if (quillet::asciiUpper(a[i]) != quillet::asciiUpper(b[i])) {
      return false;
    }
  }
  return true;
}

// The first member whose text matches str, else the fallback.
template <typename Enum, std::size_t N>
Enum fromText(const std::array<const char*, N>& table, const std::string& str, Enum fallback) {
  for (std::size_t i = 0; i < N; ++i) {
    if (equalIgnoringAsciiCase(table[i], str)) {
      // For example, "7" is at index 1 of DataBitsStrings and so becomes db7bits.
      return static_cast<Enum>(i);
    }
  }
  return fallback;
}

// An ordinal outside the table (a value cast from a bad integer) gives an empty text rather
// than a read past the table's end.
template <typename Enum, std::size_t N>
std::string toText(const std::array<const char*, N>& table, Enum member) {
  // A negative member wraps to a huge unsigned value, so the one upper-bound test rejects it as
  // well.
  const auto ordinal = static_cast<std::size_t>(member);
  return ordinal < N ? table[ordinal] : "";
}

}  // namespace

std::string BaudRateToStr(TBaudRate br) {
  return toText(BaudRateStrings, br);
}
std::string DataBitsToStr(TDataBits db) {
  return toText(DataBitsStrings, db);
}
std::string StopBitsToStr(TStopBits sb) {
  return toText(StopBitsStrings, sb);
}
std::string ParityToStr(TParity pr) {
  return toText(ParityBitsStrings, pr);
}
std::string FlowControlToStr(TFlowControl fc) {
  return toText(FlowControlStrings, fc);
}

TBaudRate StrToBaudRate(const std::string& str) {
  return fromText(BaudRateStrings, str, br__9600);
}
TDataBits StrToDataBits(const std::string& str) {
  return fromText(DataBitsStrings, str, db8bits);
}
TStopBits StrToStopBits(const std::string& str) {
  return fromText(StopBitsStrings, str, sbOne);
}
TParity StrToParity(const std::string& str) {
  return fromText(ParityBitsStrings, str, pNone);
}
TFlowControl StrToFlowControl(const std::string& str) {
  return fromText(FlowControlStrings, str, fcNone);
}
