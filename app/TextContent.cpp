#include "app/TextContent.h"

#include <algorithm>

namespace quillet {

namespace {

constexpr unsigned char kCR = 13;
constexpr unsigned char kBlank = 32;
constexpr Pos kGap = 256;

bool shows(unsigned char byte) {
  return byte >= kBlank || byte == kCR;
}

QChar character(unsigned char byte) {
  return byte == kCR ? QChar(u'\n') : QChar(static_cast<char16_t>(byte));
}

}  // namespace

TextContent::TextContent(const ReceivedBytes& bytes) : bytes_(bytes) {
  restart(bytes.end());
}

template <typename Shown>
void TextContent::forEachShown(Span span, Shown shown) const {
  auto gap = std::upper_bound(gaps_.begin(), gaps_.end(), span.begin,
                              [](Pos position, const Span& run) { return position < run.end; });
  for (Pos index = span.begin; index < span.end; ++index) {
    if (gap != gaps_.end() && index >= gap->begin) {
      index = gap->end - 1;
      ++gap;
      continue;
    }
    ++work_;
    const unsigned char byte = bytes_.at(index);
    if (shows(byte) && !shown(index, byte)) {
      return;
    }
  }
}

void TextContent::follow() {
  const Pos end = bytes_.end();
  work_ += end - taken_;
  for (; taken_ < end; ++taken_) {
    take(taken_);
  }
}

void TextContent::take(Pos index) {
  const unsigned char byte = bytes_.at(index);
  if (!shows(byte)) {
    const Pos run = index + 1 - hiddenFrom_;
    if (run == kGap) {
      gaps_.push_back({hiddenFrom_, index + 1});
    } else if (run > kGap) {
      gaps_.back().end = index + 1;
    }
    return;
  }
  hiddenFrom_ = index + 1;
  wrap(index, byte);
}

// Extends the wrap by one character. A row ends after a CR, or when a non-blank would pass the
// width of a row that already holds a word: after the row's last blank that follows a word,
// else just before that non-blank. Blanks past the width hang at the end of their row; blanks
// that open a row stay a row of their own only when they alone pass the width. This is how a
// plain text widget wraps.
void TextContent::wrap(Pos index, unsigned char byte) {
  if (byte == kCR) {
    startRow(index + 1, 0);
    return;
  }
  if (byte == kBlank) {
    if (wordSeen_) {
      lastBlank_ = index;
      afterBlank_ = 0;
    }
    ++rowColumns_;
    return;
  }
  if (wordSeen_ ? rowColumns_ >= columns_ : rowColumns_ > columns_) {
    if (lastBlank_) {
      startRow(*lastBlank_ + 1, afterBlank_);
    } else {
      startRow(index, 0);
    }
  }
  wordSeen_ = true;
  ++rowColumns_;
  ++afterBlank_;
}

void TextContent::startRow(Pos start, Pos columns) {
  rows_.push(start);
  rowColumns_ = columns;
  lastBlank_.reset();
  afterBlank_ = 0;
  wordSeen_ = false;
}

void TextContent::restart(Pos from) {
  first_ = taken_ = hiddenFrom_ = from;
  rows_.clear();
  gaps_.clear();
  startRow(from, 0);
}

void TextContent::clear() {
  restart(bytes_.end());
}

void TextContent::setColumns(int columns) {
  columns_ = static_cast<Pos>(columns);
  const Pos end = taken_;
  restart(first_);
  for (; taken_ < end; ++taken_) {
    take(taken_);
  }
  work_ += end - first_;
}

Span TextContent::row(Pos index) const {
  const Pos begin = rows_[index];
  Pos end = index + 1 < rows_.size() ? rows_[index + 1] : taken_;
  if (end > begin && bytes_.at(end - 1) == kCR) {
    --end;
  }
  return {begin, end};
}

Pos TextContent::positionInRow(Pos index, Pos column) const {
  const Span span = row(index);
  Pos found = span.end;
  Pos seen = 0;
  forEachShown(span, [&](Pos at, unsigned char) {
    if (seen++ < column) {
      return true;
    }
    found = at;
    return false;
  });
  return found;
}

Pos TextContent::columnOf(Pos position) const {
  const Span span = row(rowOf(position));
  Pos seen = 0;
  forEachShown({span.begin, std::min(position, span.end)}, [&](Pos, unsigned char) {
    ++seen;
    return true;
  });
  return seen;
}

QString TextContent::text(Span span) const {
  QString text;
  forEachShown(span, [&](Pos, unsigned char byte) {
    text.append(character(byte));
    return true;
  });
  return text;
}

}  // namespace quillet
