#include "app/view/TextContent.h"

#include "app/view/CellWidth.h"

#include <QList>
#include <algorithm>
#include <deque>
#include <utility>

namespace quillet {

namespace {

constexpr unsigned char kCR = 13;
constexpr unsigned char kLF = 10;
constexpr unsigned char kBlank = 32;
constexpr Pos kGap = 256;
constexpr char32_t kReplacement = 0xFFFD;
constexpr Pos kNoLine = UINT64_MAX;

constexpr unsigned char kDelete = 127;
// The Unicode block of symbols for the control bytes: U+2400 for NUL on, U+2421 for DEL.
constexpr char32_t kControlPictures = 0x2400;

bool control(unsigned char byte) {
  return byte < kBlank && byte != kCR;
}

void appendCharacter(QString& text, char32_t code) {
  if (code == kCR) {
    text.append(QChar(u'\n'));
  } else if (QChar::requiresSurrogates(code)) {
    text.append(QChar(QChar::highSurrogate(code)));
    text.append(QChar(QChar::lowSurrogate(code)));
  } else {
    text.append(QChar(static_cast<char16_t>(code)));
  }
}

}  // namespace

TextContent::TextContent(const ReceivedBytes& bytes) : bytes_(bytes) {
  restart(bytes.end());
}

// UTF-8 as the standard has it: no overlong forms, no surrogates, nothing past U+10FFFF. A byte
// that cannot start a character, or a start whose next bytes do not follow it, is U+FFFD alone.
TextContent::Decoded TextContent::decode(Pos index, Pos end) const {
  const unsigned char lead = bytes_.at(index);
  if (showControls_ && (control(lead) || lead == kDelete)) {
    return {1, lead == kDelete ? kControlPictures + 0x21 : kControlPictures + lead};
  }
  if (lead < 0x80 || encoding_ == Encoding::Latin1) {
    return {1, lead};
  }
  Pos length = 0;
  char32_t code = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
    low = lead == 0xE0 ? 0xA0 : low;
    high = lead == 0xED ? 0x9F : high;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
    low = lead == 0xF0 ? 0x90 : low;
    high = lead == 0xF4 ? 0x8F : high;
  } else {
    return {1, kReplacement};
  }
  for (Pos next = 1; next < length; ++next) {
    if (index + next >= end) {
      return {0, 0};
    }
    const unsigned char byte = bytes_.at(index + next);
    if (byte < low || byte > high) {
      return {1, kReplacement};
    }
    code = (code << 6) | (byte & 0x3F);
    low = 0x80;
    high = 0xBF;
  }
  return {length, code};
}

// Against every byte held, as `follow` decoded it: the character ends before `taken_`, but the
// byte that shows a start to be malformed may be the first one after it, which `follow` may not
// have taken in yet when it waits for the rest of the next character.
TextContent::Decoded TextContent::decodeTaken(Pos index) const {
  return decode(index, bytes_.end());
}

template <typename Shown>
void TextContent::forEachShown(Span span, Shown shown) const {
  auto gap = std::upper_bound(gaps_.begin(), gaps_.end(), span.begin,
                              [](Pos position, const Span& run) { return position < run.end; });
  for (Pos index = span.begin; index < span.end;) {
    if (gap != gaps_.end() && index >= gap->begin) {
      index = gap->end;
      ++gap;
      continue;
    }
    ++work_;
    if (hides(bytes_.at(index))) {
      ++index;
      continue;
    }
    const Decoded character = decodeTaken(index);
    if (!shown(index, character.code)) {
      return;
    }
    index += character.length;
  }
}

void TextContent::follow() {
  const Pos end = bytes_.end();
  const Pos from = taken_;
  // The lines that this data call brought were noted before it reached the views; a line's row
  // is still the last one when its first byte comes (only the LF of CR LF may lie before it).
  Pos line = times_ != nullptr ? times_->firstFrom(untakenLines_) : 0;
  Pos lineStart = lineStartOf(line);
  while (taken_ < end) {
    if (taken_ == lineStart) {
      rowColumns_ += LineTimes::kStampLength;
      untakenLines_ = taken_ + 1;
      lineStart = lineStartOf(++line);
    }
    if (hides(bytes_.at(taken_))) {
      takeHidden(taken_++);
      continue;
    }
    const Decoded character = decode(taken_, end);
    if (character.length == 0) {
      // The rest of this character comes with a later data call.
      break;
    }
    wrap(taken_, character.code);
    taken_ += character.length;
    hiddenFrom_ = taken_;
  }
  work_ += taken_ - from;
}

Pos TextContent::lineStartOf(Pos line) const {
  return times_ != nullptr && line < times_->size() ? times_->start(line) : kNoLine;
}

void TextContent::takeHidden(Pos index) {
  const Pos run = index + 1 - hiddenFrom_;
  if (run == kGap) {
    gaps_.push_back({hiddenFrom_, index + 1});
  } else if (run > kGap) {
    gaps_.back().end = index + 1;
  }
}

// Extends the wrap by one character. A row ends after a CR, or when a non-blank would pass the
// width of a row that already holds a word: after the row's last blank that follows a word,
// else just before that non-blank. Blanks past the width hang at the end of their row; blanks
// that open a row stay a row of their own only when they alone pass the width. This is how a
// plain text widget wraps. A line's stamp is not parted from the line's first character.
void TextContent::wrap(Pos index, char32_t code) {
  if (code == kCR) {
    startRow(index + 1, 0);
    return;
  }
  if (code == kBlank) {
    if (wordSeen_) {
      lastBlank_ = index;
      afterBlank_ = 0;
    }
    ++rowColumns_;
    rowShows_ = true;
    return;
  }
  // A character takes the cells that terminals give it (two for a wide one); one that joins
  // the character before it takes none, and never starts a row.
  const auto cells = static_cast<Pos>(cellWidth(code));
  if (cells > 0 && rowShows_ && rowColumns_ + cells > columns_ + (wordSeen_ ? 0 : 1)) {
    if (lastBlank_) {
      startRow(*lastBlank_ + 1, afterBlank_);
    } else {
      startRow(index, 0);
    }
  }
  wordSeen_ = true;
  rowShows_ = true;
  rowColumns_ += cells;
  afterBlank_ += cells;
}

void TextContent::startRow(Pos start, Pos columns) {
  rows_.push(start);
  rowShows_ = columns > 0;
  rowColumns_ = columns;
  lastBlank_.reset();
  afterBlank_ = 0;
  wordSeen_ = false;
}

void TextContent::restart(Pos from) {
  first_ = taken_ = hiddenFrom_ = from;
  untakenLines_ = from;
  rows_.clear();
  gaps_.clear();
  startRow(from, 0);
}

void TextContent::clear() {
  restart(bytes_.end());
}

void TextContent::setColumns(int columns) {
  columns_ = static_cast<Pos>(columns);
  restart(first_);
  follow();
}

bool TextContent::hides(unsigned char byte) const {
  return !showControls_ && control(byte);
}

void TextContent::setShowControls(bool show) {
  showControls_ = show;
  restart(first_);
  follow();
}

void TextContent::setLineTimes(const LineTimes* times) {
  times_ = times;
  restart(first_);
  follow();
}

void TextContent::setEncoding(Encoding encoding) {
  encoding_ = encoding;
  restart(first_);
  follow();
}

Span TextContent::row(Pos index) const {
  const Pos begin = rows_[index];
  Pos end = index + 1 < rows_.size() ? rows_[index + 1] : taken_;
  if (end > begin && bytes_.at(end - 1) == kCR) {
    --end;
  }
  return {begin, end};
}

Pos TextContent::rowStartOf(Pos line) const {
  const Pos start = times_->start(line);
  return start > bytes_.begin() && bytes_.at(start - 1) == kLF ? start - 1 : start;
}

std::optional<Pos> TextContent::lineAt(Pos rowStart) const {
  if (times_ == nullptr) {
    return std::nullopt;
  }
  const Pos line = times_->firstFrom(rowStart);
  if (line < times_->size() && rowStartOf(line) == rowStart) {
    return line;
  }
  return std::nullopt;
}

Pos TextContent::leadLength(Pos row) const {
  return lineAt(rows_[row]) ? LineTimes::kStampLength : 0;
}

QString TextContent::lead(Pos row) const {
  const std::optional<Pos> line = lineAt(rows_[row]);
  return line ? times_->stamp(*line) : QString();
}

// The character whose cells hold `column`: a column inside a wide character gives its start,
// and a character that takes no cell is never one that a column gives.
Pos TextContent::positionInRow(Pos index, Pos column) const {
  const Span span = row(index);
  const Pos lead = leadLength(index);
  column = column > lead ? column - lead : 0;
  Pos found = span.end;
  Pos seen = 0;
  forEachShown(span, [&](Pos at, char32_t code) {
    const auto cells = static_cast<Pos>(cellWidth(code == kCR ? kBlank : code));
    if (cells == 0 || seen + cells <= column) {
      seen += cells;
      return true;
    }
    found = at;
    return false;
  });
  return found;
}

Pos TextContent::columnOf(Pos position) const {
  const Pos index = rowOf(position);
  const Span span = row(index);
  Pos seen = leadLength(index);
  forEachShown({span.begin, std::min(position, span.end)}, [&](Pos, char32_t code) {
    seen += static_cast<Pos>(cellWidth(code == kCR ? kBlank : code));
    return true;
  });
  return seen;
}

std::optional<Span> TextContent::find(const QString& wanted, Pos from) const {
  const QList<uint> codes = wanted.toUcs4();
  if (codes.isEmpty()) {
    return std::nullopt;
  }
  // The last characters seen, as many as are wanted, with where each starts.
  std::deque<std::pair<Pos, char32_t>> seen;
  std::optional<Span> found;
  forEachShown({from, taken_}, [&](Pos at, char32_t code) {
    seen.emplace_back(at, code == kCR ? U'\n' : code);
    if (seen.size() > static_cast<std::size_t>(codes.size())) {
      seen.pop_front();
    }
    if (seen.size() == static_cast<std::size_t>(codes.size()) &&
        std::equal(seen.begin(), seen.end(), codes.begin(),
                   [](const auto& character, uint wantedCode) {
                     return character.second == wantedCode;
                   })) {
      found = Span{seen.front().first, at + decodeTaken(at).length};
      return false;
    }
    return true;
  });
  return found;
}

QString TextContent::text(Span span) const {
  QString text;
  // The stamps of the lines whose rows start after a break inside the span, each before its row.
  Pos line = times_ != nullptr ? times_->firstFrom(span.begin + 1) : 0;
  const auto stampsUpTo = [&](Pos position) {
    for (; times_ != nullptr && line < times_->size() && rowStartOf(line) <= position; ++line) {
      if (rowStartOf(line) > span.begin) {
        text.append(times_->stamp(line));
      }
    }
  };
  forEachShown(span, [&](Pos index, char32_t code) {
    stampsUpTo(index);
    appendCharacter(text, code);
    return true;
  });
  stampsUpTo(span.end);
  return text;
}

}  // namespace quillet
