// The comma list: any items survive a trip through CommaList and ParseCommaList unchanged, and
// ParseCommaList takes any text at all, splitting a text without quotes at every comma.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/PortNames.h"

using quillet::CommaList;
using quillet::ParseCommaList;

namespace {

[[noreturn]] void fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "%s: %zu bytes of text\n", what, text.size());
  std::abort();
}

std::vector<std::string> splitAtCommas(const std::string& text) {
  std::vector<std::string> items(1);
  for (char c : text) {
    if (c == ',')
      items.emplace_back();
    else
      items.back() += c;
  }
  return items;
}

void checkRoundTrip(FuzzedDataProvider& in) {
  std::vector<std::string> items(in.ConsumeIntegralInRange<std::size_t>(0, 8));
  for (auto& item : items)
    item = in.ConsumeRandomLengthString(24);
  std::string list = CommaList(items);
  if (ParseCommaList(list) != items)
    fail("items changed on their way through the comma list", list);
}

void checkAnyText(const std::string& text) {
  std::vector<std::string> items = ParseCommaList(text);
  if (text.empty() != items.empty())
    fail("only the empty text has no items", text);
  if (!text.empty() && text.find('"') == std::string::npos && items != splitAtCommas(text))
    fail("a text without quotes was not split at its commas", text);
  // Whatever was read from a text writes back as a list that reads the same.
  if (ParseCommaList(CommaList(items)) != items)
    fail("items read from a text did not survive a second trip", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  if (in.ConsumeBool())
    checkRoundTrip(in);
  else
    checkAnyText(in.ConsumeRemainingBytesAsString());
  return 0;
}
