/*
 * Lays the bytes out as hex rows without storing any text: `text` makes the characters from the
 * bytes when asked. `follow` takes in what the store has added or dropped since the last call, and
 * the rows cover the bytes from `first_` to `shown_`. With one side held, rows come from division;
 * with several turns, `turns_` finds them, in bytes, and positions are three times that.
 */
#include "app/view/HexContent.h"

#include <algorithm>

namespace quillet {

HexContent::HexContent(const ReceivedBytes& bytes)
    : bytes_(bytes),
      turns_(Directions::indexBudget(bytes)),
      first_(bytes.end()),
      shown_(bytes.end()) {}

void HexContent::setDirections(const Directions* directions) {
  directions_ = directions;
  turns_.restart(first_);
  turns_.setPerRow(perRow_);
  if (directions_ != nullptr) {
    turns_.follow(*directions_, shown_);
  }
}

void HexContent::follow() {
  const Pos held = std::max(first_, bytes_.begin());
  // Counted before `shown_` moves on, since the difference is the number of new bytes.
  addWork(bytes_.end() - shown_);
  shown_ = bytes_.end();
  if (directions_ != nullptr) {
    turns_.follow(*directions_, shown_);
    if (held != first_) {
      turns_.dropBefore(held);
    }
  }
  first_ = held;
}

void HexContent::clear() {
  first_ = shown_ = bytes_.end();
  if (directions_ != nullptr) {
    turns_.restart(shown_);
  }
}

// A value's trailing blank may hang past the width, so k values need 3k - 1 columns.
void HexContent::setColumns(int columns) {
  // 80 columns give 81 / 3 = 27 values, whose 81 characters overhang by the last blank alone.
  perRow_ = std::max<Pos>(1, (Pos(columns) + 1) / 3);
  turns_.setPerRow(perRow_);
}

Pos HexContent::rowCount() const {
  if (byTurns()) {
    return turns_.rowCount(first_);
  }
  // Rounded up for a part-filled last row, and 1 even when nothing is shown, so that `rowOf` can
  // subtract 1.
  return std::max<Pos>(1, (shown_ - first_ + perRow_ - 1) / perRow_);
}

Span HexContent::row(Pos index) const {
  if (byTurns()) {
    const Span bytes = turns_.row(first_, index);
    return {3 * bytes.begin, 3 * bytes.end};
  }
  const Pos begin = this->begin() + 3 * perRow_ * index;
  return {begin, std::min(end(), begin + 3 * perRow_)};
}

Pos HexContent::rowOf(Pos position) const {
  if (byTurns()) {
    return turns_.rowOf(first_, position / 3);
  }
  // The end of a full last row would divide into a row too many: with 32 bytes at 16 a row,
  // position 96 gives 2 and is held to row 1.
  return std::min((std::max(position, begin()) - begin()) / (3 * perRow_), rowCount() - 1);
}

Pos HexContent::positionInRow(Pos index, Pos column) const {
  const Span span = row(index);
  return std::min(span.begin + column, span.end);
}

Pos HexContent::columnOf(Pos position) const {
  return position - row(rowOf(position)).begin;
}

QString HexContent::text(Span span) const {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  QString text(static_cast<qsizetype>(span.end - span.begin), Qt::Uninitialized);
  QChar* out = text.data();
  for (Pos position = span.begin; position < span.end; ++position) {
    const unsigned char byte = bytes_.at(position / 3);
    const Pos part = position % 3;
    *out++ = QChar(part == 0 ? kDigits[byte >> 4] : part == 1 ? kDigits[byte & 15] : u' ');
  }
  addWork(span.end - span.begin);
  return text;
}

}  // namespace quillet
