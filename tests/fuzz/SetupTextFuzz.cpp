// The line settings' text-to-setting conversions: any text gives a member of the enumeration,
// the member whose text it equals ignoring ASCII letter case, or else the fallback; and each
// member's own text, in any mix of letter case, gives that member back.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "component/SettingTexts.h"

namespace {

char asciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equalIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiUpper(a[i]) != asciiUpper(b[i]))
      return false;
  }
  return true;
}

// The ordinal that `text` must give: the first entry it matches, else the fallback.
int expectedOrdinal(std::span<const char* const> table, const std::string& text, int fallback) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (equalIgnoringCase(table[i], text))
      return static_cast<int>(i);
  }
  return fallback;
}

template <typename Member, typename Convert, typename Render>
void check(const char* name, std::span<const char* const> table, int fallback, Convert convert,
           Render render, const std::string& text) {
  int got = static_cast<int>(convert(text));
  if (got < 0 || static_cast<std::size_t>(got) >= table.size()) {
    std::fprintf(stderr, "%s gave %d, no member\n", name, got);
    std::abort();
  }
  if (got != expectedOrdinal(table, text, fallback)) {
    std::fprintf(stderr, "%s gave %d for a text of %zu bytes\n", name, got, text.size());
    std::abort();
  }
  if (render(static_cast<Member>(got)) != table[static_cast<std::size_t>(got)]) {
    std::fprintf(stderr, "%s: member %d does not show its own text\n", name, got);
    std::abort();
  }
}

// A member's text with the letters' case chosen by the input, or the input's text as it is.
std::string readText(FuzzedDataProvider& in, std::span<const char* const> table) {
  if (!in.ConsumeBool())
    return in.ConsumeRandomLengthString(16);
  std::string text = table[in.ConsumeIntegralInRange<std::size_t>(0, table.size() - 1)];
  for (char& c : text) {
    if (in.ConsumeBool())
      c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : asciiUpper(c));
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0:
      check<TBaudRate>("StrToBaudRate", BaudRateStrings, br__9600, StrToBaudRate, BaudRateToStr,
                       readText(in, BaudRateStrings));
      break;
    case 1:
      check<TDataBits>("StrToDataBits", DataBitsStrings, db8bits, StrToDataBits, DataBitsToStr,
                       readText(in, DataBitsStrings));
      break;
    case 2:
      check<TStopBits>("StrToStopBits", StopBitsStrings, sbOne, StrToStopBits, StopBitsToStr,
                       readText(in, StopBitsStrings));
      break;
    case 3:
      check<TParity>("StrToParity", ParityBitsStrings, pNone, StrToParity, ParityToStr,
                     readText(in, ParityBitsStrings));
      break;
    default:
      check<TFlowControl>("StrToFlowControl", FlowControlStrings, fcNone, StrToFlowControl,
                          FlowControlToStr, readText(in, FlowControlStrings));
      break;
  }
  return 0;
}
