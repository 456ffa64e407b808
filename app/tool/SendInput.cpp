/*
 * Turns typed text into bytes and walks through the lines sent. A refused hex entry gives a
 * message and no bytes, even when its first pairs were good. SendHistory is a cursor over a list:
 * `add` puts it past the end, and `older` and `newer` move it by one, stopping at either end.
 */
#include "app/tool/SendInput.h"

namespace quillet {

std::string lineEndingBytes(LineEnding ending) {
  switch (ending) {
    case LineEnding::CR:
      return "\r";
    case LineEnding::LF:
      return "\n";
    case LineEnding::CRLF:
      return "\r\n";
    case LineEnding::None:
      break;
  }
  return {};
}

namespace {

int hexValue(QChar character) {
  const char16_t unit = character.unicode();
  if (unit >= u'0' && unit <= u'9') {
    return unit - u'0';
  }
  if (unit >= u'a' && unit <= u'f') {
    return unit - u'a' + 10;
  }
  if (unit >= u'A' && unit <= u'F') {
    return unit - u'A' + 10;
  }
  return -1;
}

}  // namespace

HexEntry parseHexEntry(const QString& text) {
  std::string bytes;
  // The first digit of a pair, or -1 between bytes. "41 5" gives 4 * 16 + 1 = 65, skips the blank
  // and ends with 5 held, so it is refused; "4 1" is refused at character 2.
  int high = -1;
  for (qsizetype index = 0; index < text.size(); ++index) {
    const QChar character = text[index];
    if (character == u' ' && high < 0) {
      continue;
    }
    const int value = hexValue(character);
    if (value < 0) {
      const QString shown = character == u' ' ? QStringLiteral("a blank inside a byte")
                                              : QStringLiteral("\"%1\"").arg(character);
      return {std::nullopt, QStringLiteral("Not a hex entry: %1 at character %2. Type bytes as "
                                           "pairs of hex digits, such as 41 54 0D.")
                                .arg(shown)
                                .arg(index + 1)};
    }
    if (high < 0) {
      high = value;
    } else {
      bytes.push_back(static_cast<char>(high * 16 + value));
      high = -1;
    }
  }
  if (high >= 0) {
    return {std::nullopt, QStringLiteral("Not a hex entry: the last byte has one digit only. "
                                         "Type bytes as pairs of hex digits, such as 41 54 0D.")};
  }
  return {bytes, QString()};
}

void SendHistory::add(const QString& line) {
  if (lines_.isEmpty() || lines_.last() != line) {
    lines_.append(line);
  }
  shown_ = lines_.size();
  draft_.clear();
}

QString SendHistory::older(const QString& typed) {
  // Saved on the first step up only, or a recalled line would replace it. After "a" and "b" with
  // "c" typed, three steps up show b, a, a, and two down show b, c.
  if (shown_ == lines_.size()) {
    draft_ = typed;
  }
  if (shown_ > 0) {
    --shown_;
  }
  return lines_.isEmpty() ? typed : lines_[shown_];
}

QString SendHistory::newer() {
  if (shown_ < lines_.size()) {
    ++shown_;
  }
  return shown_ == lines_.size() ? draft_ : lines_[shown_];
}

}  // namespace quillet
