// The received views' content over data cut at random: the fuzz input decides the bytes, where
// they are cut into data calls, and between the calls the columns, the text's encoding, its
// control symbols and stamps, and clearing, as the window does them. After the calls each
// content must show what the same bytes taken in one call show, the text what the header's rules
// give for those bytes, and its rows must tile it as the contents promise; the line times and
// the log's stamps must not depend on the cuts either.
#include <fuzzer/FuzzedDataProvider.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTime>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/view/CellWidth.h"
#include "app/view/HexContent.h"
#include "app/view/LineTimes.h"
#include "app/view/ReceivedBytes.h"
#include "app/view/TextContent.h"

namespace {

using quillet::Pos;
using quillet::Span;
using quillet::ViewContent;
using Encoding = quillet::TextContent::Encoding;

constexpr char kCR = '\r';
constexpr char kLF = '\n';
constexpr char32_t kBlank = U' ';
constexpr char32_t kReplacement = 0xFFFD;
constexpr unsigned char kDelete = 127;
constexpr char32_t kControlPictures = 0x2400;
constexpr int kMostColumns = 120;

// Every data call comes at the same time, so that the stamps cannot tell the cuts apart.
QTime callTime() {
  return QTime(1, 2, 3, 4);
}

[[noreturn]] void fail(const char* what, Pos row = 0) {
  std::fprintf(stderr, "%s (row %llu)\n", what, static_cast<unsigned long long>(row));
  std::abort();
}

struct Settings {
  int columns = 80;
  Encoding encoding = Encoding::Utf8;
  bool showControls = false;
  bool showTimes = false;
};

// The window's parts that the views' content is made of, fed as the window feeds them.
struct Views {
  explicit Views(const Settings& settings) {
    text.setColumns(settings.columns);
    hex.setColumns(settings.columns);
    text.setEncoding(settings.encoding);
    text.setShowControls(settings.showControls);
    showTimes(settings.showTimes);
  }
  Views(const Views&) = delete;
  Views& operator=(const Views&) = delete;

  void showTimes(bool show) { text.setLineTimes(show ? &times : nullptr); }
  // Returns what the log writes of the call when it shows the times.
  std::string receive(std::string_view data) {
    const Pos from = bytes.end();
    times.note(from, data, callTime());
    bytes.append(data);
    text.follow();
    hex.follow();
    return times.stamped(from, data);
  }
  void clear() {
    text.clear();
    hex.clear();
    bytes.dropAll();
    times.dropAll();
  }

  quillet::ReceivedBytes bytes;
  quillet::LineTimes times;
  quillet::TextContent text{bytes};
  quillet::HexContent hex{bytes};
};

// Bytes that meet every rule of the text in short inputs: letters, blanks, CR, LF, control
// bytes, whole and broken UTF-8 characters, overlong and surrogate starts.
constexpr unsigned char kAlphabet[] = {'a',  'b',  ' ',  ' ',  '\r', '\n', '\0', '\t', 0x7F,
                                       0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80,
                                       0xED, 0xA0, 0xC0, 0xFF, 0xE0, 0xF4, 0x8F, 0xBF};

// What a run of calls leaves: the bytes received since the last clear, what the log wrote of
// them, and the settings in force at the end.
struct Run {
  std::string stream;
  std::string logged;
  Settings settings;
};

// Makes on `views` the calls that the input decides, from `settings` on.
Run runCalls(FuzzedDataProvider& in, Views& views, Settings settings) {
  Run run;
  const bool alphabet = in.ConsumeBool();
  for (int call = 0; call < 200 && in.remaining_bytes() > 0; ++call) {
    std::string data;
    switch (in.ConsumeIntegralInRange(0, 15)) {
      case 0:
        settings.columns = in.ConsumeIntegralInRange(1, kMostColumns);
        views.text.setColumns(settings.columns);
        views.hex.setColumns(settings.columns);
        continue;
      case 1:
        settings.encoding = settings.encoding == Encoding::Utf8 ? Encoding::Latin1 : Encoding::Utf8;
        views.text.setEncoding(settings.encoding);
        continue;
      case 2:
        settings.showControls = !settings.showControls;
        views.text.setShowControls(settings.showControls);
        continue;
      case 3:
        settings.showTimes = !settings.showTimes;
        views.showTimes(settings.showTimes);
        continue;
      case 4:
        views.clear();
        run.stream.clear();
        run.logged.clear();
        continue;
      case 5:
        // Long runs, so that the text's runs of hidden bytes and long rows of blanks come.
        data.assign(in.ConsumeIntegralInRange<std::size_t>(0, 700),
                    static_cast<char>(in.ConsumeIntegral<unsigned char>()));
        break;
      default:
        data = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<std::size_t>(0, 24));
        break;
    }
    if (alphabet) {
      for (char& c : data) {
        c = static_cast<char>(kAlphabet[static_cast<unsigned char>(c) % sizeof kAlphabet]);
      }
    }
    run.stream += data;
    run.logged += views.receive(data);
  }
  run.settings = settings;
  return run;
}

Settings readSettings(FuzzedDataProvider& in) {
  Settings s;
  s.columns = in.ConsumeIntegralInRange(1, kMostColumns);
  s.encoding = in.ConsumeBool() ? Encoding::Latin1 : Encoding::Utf8;
  s.showControls = in.ConsumeBool();
  s.showTimes = in.ConsumeBool();
  return s;
}

QString wholeText(const ViewContent& content) {
  return content.lead(0) + content.text({content.begin(), content.end()});
}

std::vector<QString> shownRows(const ViewContent& content) {
  std::vector<QString> rows;
  for (Pos row = 0; row < content.rowCount(); ++row) {
    rows.push_back(content.lead(row) + content.text(content.row(row)));
  }
  return rows;
}

void checkSameAs(const ViewContent& cut, const ViewContent& whole, const char* what) {
  if (wholeText(cut) != wholeText(whole)) {
    fail(what);
  }
  if (shownRows(cut) != shownRows(whole)) {
    fail(what);
  }
}

// The cells that `text` takes, as the views draw it: a wide character two, a mark none.
Pos cells(const QString& text) {
  return static_cast<Pos>(quillet::cellsOf(text));
}

// How far apart the positions or columns of a row are looked at: every one in short rows, about
// a hundred in long ones, so that long runs of blanks or hidden bytes stay cheap.
Pos strideFor(Pos count) {
  return std::max<Pos>(1, count / 100);
}

// The columns of `row` against its positions: each column's position lies in the row, later
// columns do not come before earlier ones, and a position that a column gives is that of the
// character whose cells hold the column, with as many cells before it in its row.
void checkColumns(const ViewContent& content, Pos row, Span span) {
  const Pos lead = cells(content.lead(row));
  const Pos width = lead + cells(content.text(span));
  Pos previous = span.begin;
  for (Pos column = 0; column <= width + 1; column += strideFor(width + 2)) {
    const Pos position = content.positionInRow(row, column);
    if (position < previous || position > span.end) {
      fail("a column's position lies outside its row or before the column before", row);
    }
    previous = position;
    if (position == span.end) {
      continue;
    }
    const QList<uint> rest = content.text({position, span.end}).toUcs4();
    const Pos at = content.columnOf(position);
    const Pos wanted = std::max(column, lead);
    if (rest.isEmpty() || at > wanted ||
        wanted >= at + static_cast<Pos>(quillet::cellWidth(rest.front()))) {
      fail("a column's position is of a character that does not hold the column", row);
    }
    if (lead + cells(content.text({span.begin, position})) != at) {
      fail("a column's position has another count of cells before it", row);
    }
  }
}

// Any position of `row` (also one inside a character) gives a column whose position is at or
// after it, in the row.
void checkPositions(const ViewContent& content, Pos row, Span span) {
  for (Pos position = span.begin; position < span.end;
       position += strideFor(span.end - span.begin)) {
    const Pos back = content.positionInRow(row, content.columnOf(position));
    if (back < position || back > span.end) {
      fail("a position's column leads to a position before it or outside the row", row);
    }
  }
}

// The rows tile the content: the first starts at its beginning, each lies inside it after the
// one before, is found by its start, and only a line break and the next row's lead lie between
// two rows; the rows and breaks make up the whole text.
void checkRows(const ViewContent& content) {
  const Pos count = content.rowCount();
  if (count == 0 || content.row(0).begin != content.begin()) {
    fail("the first row does not start at the beginning");
  }
  QString joined = content.lead(0);
  Pos previousEnd = content.begin();
  for (Pos row = 0; row < count; ++row) {
    const Span span = content.row(row);
    if (span.begin < previousEnd || span.end < span.begin || span.end > content.end()) {
      fail("a row lies outside the content or before the row before", row);
    }
    previousEnd = span.end;
    if (content.rowOf(span.begin) != row) {
      fail("a row's start is found in another row", row);
    }
    checkColumns(content, row, span);
    checkPositions(content, row, span);
    joined += content.text(span);
    if (row + 1 < count) {
      const Pos next = content.row(row + 1).begin;
      const QString between = content.text({span.end, next});
      const QString lead = content.lead(row + 1);
      if (between != (next > span.end ? QStringLiteral("\n") + lead : lead)) {
        fail("more than a line break and a lead lies between two rows", row);
      }
      joined += between;
    } else if (span.end != content.end()) {
      fail("the last row does not reach the end", row);
    }
  }
  if (joined != wholeText(content)) {
    fail("the rows do not make up the whole text");
  }
}

// The wrap's own rules: a row passes the width only with blanks that hang at its end, with a
// stamp that passes it alone, or with the one non-blank that the blanks before it, not passing
// the width alone, or a stamp let in. A row broken by the wrap that has a stamp holds the line's
// first character with it.
void checkTextWidths(const quillet::TextContent& text, Pos columns) {
  for (Pos row = 0; row < text.rowCount(); ++row) {
    const Span span = text.row(row);
    const QList<uint> codes = text.text(span).toUcs4();
    const Pos lead = cells(text.lead(row));
    Pos used = static_cast<Pos>(codes.size());
    while (used > 0 && codes[used - 1] == kBlank) {
      --used;
    }
    Pos leading = 0;
    while (leading < used && codes[leading] == kBlank) {
      ++leading;
    }
    // In cells, and in characters that take a cell (a mark goes with the one before it).
    Pos usedCells = 0;
    Pos words = 0;
    for (Pos index = 0; index < used; ++index) {
      const auto wide = static_cast<Pos>(quillet::cellWidth(codes[index]));
      usedCells += wide;
      words += index >= leading && wide > 0 ? 1 : 0;
    }
    const bool letIn = words == 0 || (words == 1 && (lead + leading <= columns || leading == 0));
    if (lead + usedCells > columns && !letIn) {
      fail("a row passes the width", row);
    }
    const bool wrapped = row + 1 < text.rowCount() && text.row(row + 1).begin == span.end;
    if (lead > 0 && wrapped && codes.isEmpty()) {
      fail("a stamp is parted from its line's first character", row);
    }
  }
}

// Whether `bytes` are one whole UTF-8 character, as Qt's own decoder reads them.
bool oneCharacter(std::string_view bytes) {
  const QByteArray raw(bytes.data(), static_cast<qsizetype>(bytes.size()));
  const QString decoded = QString::fromUtf8(raw);
  return decoded.toUcs4().size() == 1 && decoded.toUtf8() == raw;
}

// Whether `bytes`, fewer than a character's four, are the start of one still to come whole.
bool startsCharacter(std::string_view bytes) {
  for (std::size_t missing = 1; bytes.size() + missing <= 4; ++missing) {
    for (int next = 0x80; next <= 0xBF; ++next) {
      std::string longer(bytes);
      longer.push_back(static_cast<char>(next));
      longer.append(missing - 1, static_cast<char>(0x80));
      if (oneCharacter(longer)) {
        return true;
      }
    }
  }
  return false;
}

struct Character {
  // 0 when the rest of the character is still to come.
  std::size_t length;
  char32_t code;
};

Character utf8At(std::string_view stream, std::size_t index) {
  for (std::size_t length = 2; length <= 4 && index + length <= stream.size(); ++length) {
    const std::string_view bytes = stream.substr(index, length);
    if (oneCharacter(bytes)) {
      const QByteArray raw(bytes.data(), static_cast<qsizetype>(length));
      return {length, QString::fromUtf8(raw).toUcs4().front()};
    }
  }
  if (stream.size() - index < 4 && startsCharacter(stream.substr(index))) {
    return {0, 0};
  }
  return {1, kReplacement};
}

// Where the rows of the stream's lines start, as `LineTimes` and the text view place them: at
// the first byte and after each CR, or at the LF right after a CR when a byte follows it.
std::vector<std::size_t> lineStarts(std::string_view stream) {
  std::vector<std::size_t> starts;
  bool ended = true;
  bool lfMayEnd = false;
  for (std::size_t index = 0; index < stream.size(); ++index) {
    if (ended) {
      if (lfMayEnd && stream[index] == kLF) {
        lfMayEnd = false;
        continue;
      }
      starts.push_back(index);
      ended = false;
    }
    if (stream[index] == kCR) {
      ended = lfMayEnd = true;
    }
  }
  return starts;
}

// The text the header's rules give for `stream`, taken in whole with `settings`.
QString expectedText(std::string_view stream, const Settings& settings) {
  std::vector<std::size_t> stamps;
  if (settings.showTimes) {
    for (std::size_t start : lineStarts(stream)) {
      stamps.push_back(start > 0 && stream[start - 1] == kLF ? start - 1 : start);
    }
  }
  QString text;
  std::size_t line = 0;
  const auto stampsUpTo = [&](std::size_t index) {
    for (; line < stamps.size() && stamps[line] <= index; ++line) {
      text += QStringLiteral("[01:02:03.004] ");  // the stamp of `callTime`
    }
  };
  std::size_t index = 0;
  while (index < stream.size()) {
    stampsUpTo(index);
    const auto byte = static_cast<unsigned char>(stream[index]);
    const bool control = byte < 32 && byte != kCR;
    Character character{1, byte};
    if (settings.showControls && (control || byte == kDelete)) {
      character.code = byte == kDelete ? kControlPictures + 0x21 : kControlPictures + byte;
    } else if (control) {
      ++index;
      continue;
    } else if (byte >= 0x80 && settings.encoding == Encoding::Utf8) {
      character = utf8At(stream, index);
      if (character.length == 0) {
        break;
      }
    }
    if (character.code == static_cast<char32_t>(kCR)) {
      text += QChar(u'\n');
    } else {
      text += QString::fromUcs4(&character.code, 1);
    }
    index += character.length;
  }
  stampsUpTo(index);
  return text;
}

// Each byte as two upper-case hex digits and a blank, rows of whole values alike in number,
// which fit the width but for the last value's blank.
void checkHex(const quillet::HexContent& hex, std::string_view stream, Pos columns) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  QString expected;
  for (const char c : stream) {
    const auto byte = static_cast<unsigned char>(c);
    expected += QChar(kDigits[byte >> 4]);
    expected += QChar(kDigits[byte & 15]);
    expected += QChar(u' ');
  }
  if (wholeText(hex) != expected) {
    fail("the hex text is not the bytes' values");
  }
  const Pos perRow = static_cast<Pos>(hex.text(hex.row(0)).size()) / 3;
  if (perRow > 1 && 3 * perRow - 1 > columns) {
    fail("a hex row passes the width");
  }
  for (Pos row = 0; row < hex.rowCount(); ++row) {
    const Pos size = static_cast<Pos>(hex.text(hex.row(row)).size());
    const bool last = row + 1 == hex.rowCount();
    if (size % 3 != 0 || (last ? size > 3 * perRow : size != 3 * perRow)) {
      fail("a hex row does not hold whole values alike in number", row);
    }
  }
}

void checkLineTimes(const Views& cut, std::string_view stream) {
  const std::vector<std::size_t> starts = lineStarts(stream);
  if (cut.times.size() != starts.size()) {
    fail("the line times hold another number of lines");
  }
  for (Pos line = 0; line < starts.size(); ++line) {
    if (cut.times.start(line) - cut.bytes.begin() != starts[line]) {
      fail("a line time starts elsewhere", line);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const Settings first = readSettings(in);
  Views cut(first);
  const Run run = runCalls(in, cut, first);
  Views whole(run.settings);
  const std::string logged = whole.receive(run.stream);

  checkSameAs(cut.text, whole.text, "the text depends on where the data was cut");
  checkSameAs(cut.hex, whole.hex, "the hex depends on where the data was cut");
  if (run.logged != logged) {
    fail("the log's stamps depend on where the data was cut");
  }
  checkLineTimes(cut, run.stream);
  if (wholeText(cut.text) != expectedText(run.stream, run.settings)) {
    fail("the text is not what the bytes show");
  }
  checkRows(cut.text);
  checkRows(cut.hex);
  checkTextWidths(cut.text, static_cast<Pos>(run.settings.columns));
  checkHex(cut.hex, run.stream, static_cast<Pos>(run.settings.columns));
  return 0;
}
