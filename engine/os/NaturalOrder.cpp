#include <string>

#include "engine/os/SerialDeviceMap_p.h"

namespace quillet::os {

namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

std::size_t digitRunEnd(const std::string& s, std::size_t at) {
  while (at < s.size() && isDigit(s[at])) {
    ++at;
  }
  return at;
}

// Compares the digit runs at `i` in `a` and `j` in `b` by value (without converting, so no
// run is too long) and moves both positions past their runs.
int compareDigitRuns(const std::string& a, std::size_t& i, const std::string& b, std::size_t& j) {
  const std::size_t endA = digitRunEnd(a, i);
  const std::size_t endB = digitRunEnd(b, j);
  while (i + 1 < endA && a[i] == '0') {
    ++i;
  }
  while (j + 1 < endB && b[j] == '0') {
    ++j;
  }
  const std::size_t lengthA = endA - i;
  const std::size_t lengthB = endB - j;
  const int result =
      lengthA != lengthB ? (lengthA < lengthB ? -1 : 1) : a.compare(i, lengthA, b, j, lengthB);
  i = endA;
  j = endB;
  return result;
}

}  // namespace

bool naturalLess(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      const int runs = compareDigitRuns(a, i, b, j);
      if (runs != 0) {
        return runs < 0;
      }
      continue;
    }
    if (a[i] != b[j]) {
      return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    }
    ++i;
    ++j;
  }
  if (i == a.size() && j == b.size()) {
    return a < b;
  }
  return i == a.size();
}

}  // namespace quillet::os
