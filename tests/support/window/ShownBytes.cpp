/*
 * Works out the text and hex expected for given bytes, beside a table of hand-written results that
 * does not use those loops and so can check them.
 */
#include "tests/support/window/ShownBytes.h"

namespace quillet::test {

QString shownText(const std::string& bytes) {
  QString text;
  text.reserve(static_cast<qsizetype>(bytes.size()));
  for (char c : bytes) {
    // As a signed char a byte from 128 would be negative, fail the test for 32 and be dropped.
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 13)
      text += u'\n';
    else if (byte >= 32)
      text += QChar(byte);
  }
  return text;
}

QString shownHex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  QString hex;
  hex.reserve(static_cast<qsizetype>(bytes.size() * 3));
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // 0x1B gives 1 and B, then the blank: three characters a byte, as reserved above.
    hex += QChar(kDigits[byte >> 4]);
    hex += QChar(kDigits[byte & 0xF]);
    hex += u' ';
  }
  return hex;
}

const std::vector<ShownExample>& shownExamples() {
  // The example with NUL passes its length, as a string made from the bare literal would end at
  // the NUL.
  static const std::vector<ShownExample> kExamples = {
      {"CR LF ends one line", "Hi\r\n", "Hi\n", "48 69 0D 0A "},
      {"LF alone runs lines on", "ab\ncd\n", "abcd", "61 62 0A 63 64 0A "},
      {"two CRs give two breaks", "a\r\rb", "a\n\nb", "61 0D 0D 62 "},
      {"NUL, TAB and ESC only in hex", std::string("\0\t\x1b", 3), "", "00 09 1B "},
      {"bytes from 128 one Latin-1 character each", "\xE9\xFF", QString::fromLatin1("\xE9\xFF"),
       "E9 FF "},
  };
  return kExamples;
}

}  // namespace quillet::test
