// The numbers of one received text line, as a device prints them for a plot: Arduino-style
// `label:value` pairs (`temp:21.5,hum:40`), or a plain list of numbers (`1.5 2 -3e4`), separated
// by commas, semicolons, blanks or tabs. A plain number is named by its place among the line's
// numbers ("1", "2", ...), so that a device that prints the same list every line gives the same
// series every line.
//
// Numbers are read in the C locale's form whatever the user's locale: integers, decimals,
// exponents, a sign, and `nan` and `inf` (any case), which the plot shows as gaps. A word that is
// no number (a unit, a comment) is passed over; a line that holds no number gives nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

struct PlotValue {
  std::string label;
  double value = 0;

  bool operator==(const PlotValue&) const = default;
};

// The numbers of `line` (its line break, if any, is ignored), in the order printed.
std::vector<PlotValue> parsePlotLine(std::string_view line);

// One number written whole in `text`, or none; a leading '+' is taken as written.
std::optional<double> parsePlotNumber(std::string_view text);

// Cuts received bytes into lines at CR, LF or CR LF, across data calls. A line longer than
// `kLongestLine` bytes is no line of numbers: it is passed over up to its end, so that a device
// that never ends its lines cannot grow the part held.
class PlotLines {
 public:
  static constexpr std::size_t kLongestLine = 4096;

  // Calls `line` for each line that `bytes` ends, with the part held from before in front.
  template <typename OnLine>
  void take(std::string_view bytes, OnLine&& line) {
    for (const char byte : bytes) {
      if (byte == '\r' || byte == '\n') {
        if (!overlong_ && !held_.empty()) {
          line(std::string_view(held_));
        }
        held_.clear();
        overlong_ = false;
      } else if (held_.size() < kLongestLine) {
        held_.push_back(byte);
      } else {
        overlong_ = true;
      }
    }
  }
  void clear() {
    held_.clear();
    overlong_ = false;
  }

 private:
  std::string held_;
  bool overlong_ = false;
};

}  // namespace quillet
