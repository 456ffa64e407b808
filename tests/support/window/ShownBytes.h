// What the two received views show of received bytes, for tests and benchmarks to compare with:
// the text view the bytes of 32 and more as their Latin-1 character and CR as a line break, the
// hex view every byte as two digits and a blank.
#pragma once

#include <QString>

#include <string>
#include <vector>

namespace quillet::test {

QString shownText(const std::string& bytes);
QString shownHex(const std::string& bytes);

// One example of each rule, written out by hand.
struct ShownExample {
  const char* what;
  std::string bytes;
  QString text;
  QString hex;
};
const std::vector<ShownExample>& shownExamples();

}  // namespace quillet::test
