#include "app/workbench/PlotLine.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace quillet {

namespace {

bool isSeparator(char c) {
  return c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A number written in range of no double: too large is infinite, too small is zero, each with
// the sign written.
double outOfRange(std::string_view text) {
  const bool negative = text.front() == '-';
  const std::size_t exponent = text.find_first_of("eE");
  const bool tiny =
      exponent != std::string_view::npos && exponent + 1 < text.size() && text[exponent + 1] == '-';
  const double magnitude = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  return negative ? -magnitude : magnitude;
}

}  // namespace

std::optional<double> parsePlotNumber(std::string_view text) {
  // from_chars takes no '+', which people and printf's "%+f" write.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') {
    text.remove_prefix(1);
  }
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // An exponent too large or too small for a double is still a number: infinity or zero, as
  // the device meant it.
  if (stop != end || text.empty() ||
      (error != std::errc() && error != std::errc::result_out_of_range)) {
    return std::nullopt;
  }
  if (error == std::errc::result_out_of_range) {
    return outOfRange(text);
  }
  // Every NaN alike: a payload written in "nan(...)" is the device's text, not a value.
  return std::isnan(value) ? std::numeric_limits<double>::quiet_NaN() : value;
}

std::vector<PlotValue> parsePlotLine(std::string_view line) {
  std::vector<PlotValue> values;
  std::size_t pos = 0;
  while (pos < line.size()) {
    if (isSeparator(line[pos])) {
      ++pos;
      continue;
    }
    std::size_t end = pos;
    while (end < line.size() && !isSeparator(line[end])) {
      ++end;
    }
    const std::string_view token = line.substr(pos, end - pos);
    pos = end;
    const std::size_t colon = token.rfind(':');
    const std::string_view number =
        colon == std::string_view::npos ? token : token.substr(colon + 1);
    const std::optional<double> value = parsePlotNumber(number);
    if (!value) {
      continue;
    }
    std::string label = colon == std::string_view::npos || colon == 0
                            ? std::to_string(values.size() + 1)
                            : std::string(token.substr(0, colon));
    values.push_back({std::move(label), *value});
  }
  return values;
}

}  // namespace quillet
