#include "app/view/TextContent.h"

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <cstring>
#include <utility>

#include "app/view/CellWidth.h"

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

Pos HiddenRuns::firstEndingAfter(Pos position) const {
  Pos low = runs_.first();
  Pos high = runs_.size();
  while (low < high) {
    const Pos middle = low + (high - low) / 2;
    if (runs_[middle].end > position) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  return low;
}

TextContent::TextContent(const ReceivedBytes& bytes)
    : bytes_(bytes),
      rows_(std::make_unique<RowStarts>(bytes.indexBudget())),
      gaps_(std::make_unique<HiddenRuns>(bytes.indexBudget())) {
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
  // A character never takes bytes of the other side's turn: one that a turn cuts short is
  // malformed.
  const Pos turn = changeFrom(index + 1);
  for (Pos next = 1; next < length; ++next) {
    if (index + next >= turn) {
      return {1, kReplacement};
    }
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
  Pos gap = gaps_->firstEndingAfter(span.begin);
  const auto runAt = [&](Pos at) {
    return at < gaps_->size() ? (*gaps_)[at] : Span{UINT64_MAX, UINT64_MAX};
  };
  Span run = runAt(gap);
  for (Pos index = span.begin; index < span.end;) {
    if (index >= run.begin) {
      index = run.end;
      run = runAt(++gap);
      continue;
    }
    addWork(1);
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
  followUntil(bytes_.end());
}

void TextContent::followUntil(Pos end) {
  keepHeld();
  const Pos from = taken_;
  // The lines that this data call brought were noted before it reached the views; a line's row
  // is still the last one when its first byte comes (only the LF of CR LF may lie before it).
  Pos line = times_ != nullptr ? times_->firstFrom(untakenLines_) : 0;
  Pos lineStart = lineStartOf(line);
  Pos change = changeFrom(taken_);
  while (taken_ < end) {
    // Before the line's stamp: the turn's new row holds it.
    if (taken_ == change) {
      turnAt(taken_);
      change = changeFrom(taken_ + 1);
    }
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
  addWork(taken_ - from);
}

// The first row kept is the first that begins at or after the store's first byte; when the
// last row begins before it, the wrap starts again there.
void TextContent::keepHeld() {
  const Pos held = bytes_.begin();
  if (first_ >= held) {
    return;
  }
  Pos row = rows_->rowOf(held);
  if ((*rows_)[row] < held) {
    ++row;
  }
  if (row >= rows_->size()) {
    restart(held);
    return;
  }
  firstRow_ = row;
  first_ = (*rows_)[row];
  rows_->dropBefore(row);
  gaps_->dropBefore(first_);
}

Pos TextContent::rowOf(Pos position) const {
  const Pos row = rows_->rowOf(position);
  return row > firstRow_ ? row - firstRow_ : 0;
}

Pos TextContent::lineStartOf(Pos line) const {
  return times_ != nullptr && line < times_->size() ? times_->start(line) : kNoLine;
}

void TextContent::takeHidden(Pos index) {
  const Pos run = index + 1 - hiddenFrom_;
  if (run == kGap) {
    gaps_->push({hiddenFrom_, index + 1});
  } else if (run > kGap) {
    gaps_->extendLast(index + 1);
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
  rows_->push(start);
  rowShows_ = columns > 0;
  rowColumns_ = columns;
  lastBlank_.reset();
  afterBlank_ = 0;
  wordSeen_ = false;
}

void TextContent::turnAt(Pos index) {
  const Pos rowStart = (*rows_)[rows_->size() - 1];
  const bool onlyLf = rowStart + 1 == index && rowStart > bytes_.begin() &&
                      bytes_.at(rowStart) == kLF && bytes_.at(rowStart - 1) == kCR;
  if (rowStart != index && !onlyLf) {
    startRow(index, 0);
  }
}

Pos TextContent::changeFrom(Pos index) const {
  return directions_ != nullptr ? directions_->changeFrom(index) : Directions::kNone;
}

void TextContent::restart(Pos from, bool keepFiles) {
  first_ = taken_ = hiddenFrom_ = from;
  untakenLines_ = from;
  rows_->clear(keepFiles);
  firstRow_ = 0;
  gaps_->clear(keepFiles);
  startRow(from, 0);
}

void TextContent::clear() {
  early_.reset();
  restart(bytes_.end(), false);
}

void TextContent::setColumns(int columns) {
  columns_ = static_cast<Pos>(columns);
  rewrap();
}

// Wraps the last bytes at once, from the first line that starts among them, and the rest in
// slices (`rewrapSome`) by a second wrap of the same bytes, from the first byte to that line,
// whose rows then go before the others. Where no line starts among the last bytes, the second
// wrap goes to the end and takes the place of the first.
void TextContent::rewrap() {
  // The early wrap's indexes are the larger: theirs are the files worth keeping.
  if (early_ != nullptr) {
    std::swap(rows_, early_->rows_);
    std::swap(gaps_, early_->gaps_);
    early_.reset();
  }
  const Pos from = first_;
  if (taken_ - from <= kWrapAtOnce) {
    restart(from);
    follow();
    return;
  }
  const Pos taken = taken_;
  Pos anchor = taken - kWrapAtOnce;
  anchorEndsLine_ = false;
  for (Pos at = anchor; at < taken;) {
    const std::string_view piece = bytes_.piece(at).substr(0, std::size_t(taken - at));
    const void* cr = std::memchr(piece.data(), kCR, piece.size());
    if (cr != nullptr) {
      anchor = at + Pos(static_cast<const char*>(cr) - piece.data()) + 1;
      anchorEndsLine_ = true;
      break;
    }
    at += piece.size();
  }
  // Not inside a character: past the bytes that can only go on one.
  for (int skipped = 0; !anchorEndsLine_ && skipped < 3 && (bytes_.at(anchor) & 0xC0) == 0x80;
       ++skipped) {
    ++anchor;
  }
  early_ = alike();
  // The early wrap, which will hold nearly every row, takes these indexes and their files.
  std::swap(rows_, early_->rows_);
  std::swap(gaps_, early_->gaps_);
  early_->restart(from);
  restart(anchor);
  first_ = from;
  followUntil(taken);
  anchor_ = anchor;
}

std::unique_ptr<TextContent> TextContent::alike() const {
  auto content = std::make_unique<TextContent>(bytes_);
  content->encoding_ = encoding_;
  content->showControls_ = showControls_;
  content->times_ = times_;
  content->directions_ = directions_;
  content->columns_ = columns_;
  return content;
}

std::unique_ptr<TextContent> TextContent::stretch(Pos from, Pos to) const {
  auto part = alike();
  part->restart(std::clamp(from, first_, taken_));
  part->followUntil(std::min(to, taken_));
  return part;
}

// A break is sure to end a row of any wrap; a row wrapped already is one where its wrap has
// reached (the early wrap's first part, or the last bytes when they start a line), and its start
// is the whole wrap's as long as the wrap goes the same way from it, which it does but for a word
// wider than the row.
Pos TextContent::rowStartNear(Pos position, Pos reach) const {
  position = std::clamp(position, first_, taken_);
  const Pos from = position - std::min(reach, position - first_);
  if (const std::optional<Pos> afterBreak = afterLastBreak(from, position)) {
    return *afterBreak;
  }
  if (from == first_) {
    return first_;
  }
  if (early_ == nullptr || (anchorEndsLine_ && position >= anchor_)) {
    return row(rowOf(position)).begin;
  }
  if (position < early_->taken_) {
    return early_->row(early_->rowOf(position)).begin;
  }
  // Not inside a character: back to the byte that starts it.
  for (int back = 0; back < 3 && position > first_ && position < bytes_.end() &&
                     (bytes_.at(position) & 0xC0) == 0x80;
       ++back) {
    --position;
  }
  return position;
}

std::optional<Pos> TextContent::afterLastBreak(Pos from, Pos position) const {
  while (position > from) {
    // The piece of the chunk that holds the byte before `position`.
    const Pos start =
        std::max(from, (position - 1) / ReceivedBytes::kChunk * ReceivedBytes::kChunk);
    const std::string_view piece = bytes_.piece(start).substr(0, std::size_t(position - start));
    const std::size_t cr = piece.rfind(char(kCR));
    if (cr != std::string_view::npos) {
      return start + Pos(cr) + 1;
    }
    position = start;
  }
  return std::nullopt;
}

bool TextContent::rewrapSome(Pos bytes) {
  if (early_ == nullptr) {
    return false;
  }
  // The store dropped everything that the early wrap was for.
  if (anchorEndsLine_ && bytes_.begin() >= anchor_) {
    early_.reset();
    return true;
  }
  const Pos until = anchorEndsLine_ ? anchor_ : taken_;
  early_->followUntil(std::min(until, early_->taken_ + bytes));
  if (early_->taken_ < until) {
    return false;
  }
  if (anchorEndsLine_) {
    // The early wrap's last row starts where this one's first does.
    for (Pos row = firstRow_ + 1; row < rows_->size(); ++row) {
      early_->rows_->push((*rows_)[row]);
    }
    for (Pos gap = gaps_->firstEndingAfter(anchor_); gap < gaps_->size(); ++gap) {
      early_->gaps_->push((*gaps_)[gap]);
    }
    std::swap(rows_, early_->rows_);
    std::swap(gaps_, early_->gaps_);
    firstRow_ = early_->firstRow_;
    first_ = early_->first_;
  } else {
    std::swap(rows_, early_->rows_);
    std::swap(gaps_, early_->gaps_);
    firstRow_ = early_->firstRow_;
    first_ = early_->first_;
    hiddenFrom_ = early_->hiddenFrom_;
    untakenLines_ = early_->untakenLines_;
    rowShows_ = early_->rowShows_;
    rowColumns_ = early_->rowColumns_;
    lastBlank_ = early_->lastBlank_;
    afterBlank_ = early_->afterBlank_;
    wordSeen_ = early_->wordSeen_;
  }
  addWork(early_->work());
  early_.reset();
  return true;
}

bool TextContent::hides(unsigned char byte) const {
  return !showControls_ && control(byte);
}

void TextContent::setShowControls(bool show) {
  showControls_ = show;
  rewrap();
}

void TextContent::setLineTimes(const LineTimes* times) {
  times_ = times;
  rewrap();
}

void TextContent::setDirections(const Directions* directions) {
  directions_ = directions;
  rewrap();
}

void TextContent::setEncoding(Encoding encoding) {
  encoding_ = encoding;
  rewrap();
}

Span TextContent::row(Pos index) const {
  index += firstRow_;
  const Pos begin = (*rows_)[index];
  Pos end = index + 1 < rows_->size() ? (*rows_)[index + 1] : taken_;
  if (end > begin && bytes_.at(end - 1) == kCR) {
    --end;
  }
  return {begin, end};
}

// A line that a turn of the other side started begins its row, but after the LF of a CR LF, as
// `turnAt` keeps it.
Pos TextContent::rowStartOf(Pos line) const {
  const Pos start = times_->start(line);
  if (start <= bytes_.begin() || bytes_.at(start - 1) != kLF) {
    return start;
  }
  const bool turn = directions_ != nullptr && directions_->changesAt(start);
  const bool afterCr = start - 1 > bytes_.begin() && bytes_.at(start - 2) == kCR;
  return !turn || afterCr ? start - 1 : start;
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
  return lineAt((*rows_)[firstRow_ + row]) ? LineTimes::kStampLength : 0;
}

QString TextContent::lead(Pos row) const {
  const std::optional<Pos> line = lineAt((*rows_)[firstRow_ + row]);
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

std::optional<std::string> TextContent::bytesOf(uint code) const {
  if (code == u'\n') {
    return std::string(1, char(kCR));
  }
  if (showControls_ && code >= kControlPictures && code <= kControlPictures + 0x21 &&
      code != kControlPictures + kCR && code != kControlPictures + 0x20) {
    return std::string(1,
                       char(code == kControlPictures + 0x21 ? kDelete : code - kControlPictures));
  }
  if (code == kCR || (code < kBlank && !showControls_) || (showControls_ && code == kDelete) ||
      code == kReplacement) {
    return std::nullopt;
  }
  if (encoding_ == Encoding::Latin1 || code < 0x80) {
    return code <= 0xFF ? std::optional(std::string(1, char(code))) : std::nullopt;
  }
  const QByteArray utf8 = QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1).toUtf8();
  return std::string(utf8.constData(), std::size_t(utf8.size()));
}

TextContent::Wanted TextContent::wanted(const QString& text) const {
  Wanted result{text.toUcs4(), {}};
  for (const uint code : result.codes) {
    const std::optional<std::string> bytes = bytesOf(code);
    if (!bytes) {
      result.bytes.clear();
      break;
    }
    result.bytes += *bytes;
  }
  return result;
}

// A turn of the other side that no CR ended the line before shows as a line break, as `text`
// gives it: "\n" matches it, and nothing else does.
std::optional<Span> TextContent::matchAt(const Wanted& wanted, Pos at) const {
  Pos index = at;
  Pos turn = changeFrom(at + 1);
  bool broken = true;
  bool afterCr = false;
  for (const uint code : wanted.codes) {
    // Bytes that do not show may lie between the characters, never inside one.
    while (index < taken_ && hides(bytes_.at(index))) {
      ++index;
    }
    if (index >= taken_) {
      return std::nullopt;
    }
    if (index >= turn) {
      turn = changeFrom(index + 1);
      if (!broken) {
        if (code != u'\n') {
          return std::nullopt;
        }
        broken = true;
        continue;
      }
    }
    const Decoded character = decodeTaken(index);
    if ((character.code == kCR ? U'\n' : character.code) != code) {
      return std::nullopt;
    }
    broken = character.code == kCR || (afterCr && bytes_.at(index) == kLF);
    afterCr = character.code == kCR;
    index += character.length;
  }
  return Span{at, index};
}

std::optional<Span> TextContent::find(const QString& wanted, Pos from) const {
  return findIn(this->wanted(wanted), from, taken_);
}

// The characters that show the first one wanted start with its first byte, never in the middle
// of another character (that byte is ASCII or starts a UTF-8 character), so a search looks only
// where that byte is, at the speed of memchr, and tells a place apart by its next byte before it
// reads the characters there. A first character that no byte shows alone (U+FFFD, which any
// malformed byte shows) is looked for at each character instead.
std::optional<Span> TextContent::findIn(const Wanted& wanted, Pos from, Pos to) const {
  if (wanted.codes.isEmpty()) {
    return std::nullopt;
  }
  to = std::min(to, taken_);
  from = std::max(from, first_);
  std::optional<Span> found;
  if (wanted.bytes.empty()) {
    forEachShown({from, to}, [&](Pos at, char32_t) {
      found = matchAt(wanted, at);
      return !found;
    });
    return found;
  }
  const char lead = wanted.bytes[0];
  Pos turn = changeFrom(from + 1);
  for (Pos at = from; at < to;) {
    const std::string_view piece = bytes_.piece(at).substr(0, std::size_t(to - at));
    const void* hit = std::memchr(piece.data(), lead, piece.size());
    if (hit == nullptr) {
      at += piece.size();
      continue;
    }
    const auto offset = std::size_t(static_cast<const char*>(hit) - piece.data());
    const Pos candidate = at + offset;
    at = candidate + 1;
    // The next byte tells most places apart, but for a turn, before which a line break shows.
    if (turn < candidate + 1) {
      turn = changeFrom(candidate + 1);
    }
    if (wanted.bytes.size() > 1 && offset + 1 < piece.size()) {
      const auto next = static_cast<unsigned char>(piece[offset + 1]);
      if (next != static_cast<unsigned char>(wanted.bytes[1]) && !hides(next) &&
          turn != candidate + 1) {
        continue;
      }
    }
    found = matchAt(wanted, candidate);
    if (found) {
      return found;
    }
  }
  return std::nullopt;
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
  // A turn of the other side breaks the line, as its row does, unless a CR (and the LF after
  // it, shown as a symbol) just did.
  Pos change = changeFrom(span.begin + 1);
  bool shown = false;
  bool broken = false;
  bool afterCr = false;
  forEachShown(span, [&](Pos index, char32_t code) {
    if (index >= change) {
      if (shown && !broken) {
        text.append(QChar(u'\n'));
      }
      change = changeFrom(index + 1);
    }
    stampsUpTo(index);
    appendCharacter(text, code);
    shown = true;
    broken = code == kCR || (afterCr && bytes_.at(index) == kLF);
    afterCr = code == kCR;
    return true;
  });
  // A span that ends where the other side's turn starts holds the break there, and the stamp
  // after it, only where a CR of its own made the break.
  const bool turnAtEnd = directions_ != nullptr && directions_->changesAt(span.end);
  stampsUpTo(turnAtEnd && !broken ? span.end - 1 : span.end);
  return text;
}

}  // namespace quillet
