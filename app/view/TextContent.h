// The text view's content: the received bytes as characters, CR as a line break; the bytes
// below 32 but CR are left out, or shown as symbols on request. The bytes are read as UTF-8, a
// malformed byte showing as U+FFFD (a character whose bytes came in two data calls shows once they
// are all there), or one character per byte, 128 to 255 as the Latin-1 character of that byte.
//
// A position is the number of a byte in the store: the place before the first character shown
// at or after that byte. Rows are wrapped as a plain text widget wraps them, so their starts are
// kept in an index that grows with each character taken in; only the last row can still change.
//
// On request each line (the first row after a CR) starts with the time its first byte came, as
// `LineTimes` keeps it: the row's lead, wrapped with the row as if it were text. A span's text
// holds the stamp of each line whose break it holds, so that copied lines keep their times.
//
// Where the history holds what was sent beside what was received (`Directions`), each side's turn
// starts a row of its own, and a line (with its own stamp) where the turn did not start at a line
// already; a span's text breaks the line there too.
#pragma once

#include <QList>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/view/ChunkedArray.h"
#include "app/view/Directions.h"
#include "app/view/LineTimes.h"
#include "app/view/RowStarts.h"
#include "app/view/ViewContent.h"

namespace quillet {

// Runs of bytes that do not show, in order, kept as the rows are: a flood of NULs with a
// character now and then makes one run for every few hundred bytes.
class HiddenRuns {
 public:
  explicit HiddenRuns(StoreBudget budget) : runs_(std::move(budget)) {}

  void push(Span run) { runs_.pushBack(run); }
  void extendLast(Pos end) { runs_.setLast({runs_[runs_.size() - 1].begin, end}); }
  void clear(bool keepFile) { runs_.clear(keepFile); }
  // Forgets runs that end at or before `position`, in whole chunks.
  void dropBefore(Pos position) { runs_.dropBefore(firstEndingAfter(position)); }
  Pos size() const { return runs_.size(); }
  Span operator[](Pos index) const { return runs_[index]; }
  // The index of the first run held that ends after `position`.
  Pos firstEndingAfter(Pos position) const;

 private:
  ChunkedArray<Span, 12> runs_;
};

class TextContent final : public ViewContent {
 public:
  enum class Encoding { Utf8, Latin1 };

  explicit TextContent(const ReceivedBytes& bytes);

  // Reads everything held again in `encoding`, as `setColumns` wraps it again.
  void setEncoding(Encoding encoding);
  // Shows the control bytes (below 32 but CR, and DEL) as their symbols (U+2400 to U+241F,
  // U+2421) instead of leaving them out; reads everything held again.
  void setShowControls(bool show);
  // Shows each line's time from `times` (which must outlive the content), or none when null;
  // reads everything held again.
  void setLineTimes(const LineTimes* times);
  // Starts a row at each change of side in `directions` (which must outlive the content), or
  // at none when null; reads everything held again.
  void setDirections(const Directions* directions);

  void follow() override;
  void clear() override;
  // At once for the last `kWrapAtOnce` bytes; the rest in slices, by `rewrapSome`.
  void setColumns(int columns) override;
  bool rewrapping() const override { return early_ != nullptr; }
  bool rewrapSome(Pos bytes) override;
  static constexpr Pos kWrapAtOnce = Pos(2) << 20;
  Pos begin() const override { return first_; }
  Pos end() const override { return taken_; }
  Pos rowCount() const override { return rows_->size() - firstRow_; }
  Span row(Pos index) const override;
  Pos rowOf(Pos position) const override;
  Pos positionInRow(Pos row, Pos column) const override;
  Pos columnOf(Pos position) const override;
  QString text(Span span) const override;
  QString lead(Pos row) const override;
  // For a view that shows rows of what a wrap in slices has not reached yet: the last place at
  // or before `position` where a row of the whole wrap starts (the first byte, a byte after a
  // CR within `reach` bytes, a row wrapped already), or else the first byte of the character at
  // `position`.
  Pos rowStartNear(Pos position, Pos reach) const;
  // The bytes from `from` to about `to` wrapped alone, as this content wraps them: where `from`
  // starts a row of the whole wrap, their rows are its rows. `extendTo` wraps on.
  std::unique_ptr<TextContent> stretch(Pos from, Pos to) const;
  void extendTo(Pos to) { followUntil(std::min(to, bytes_.end())); }

  // What a search looks for, read once for all the slices of the search.
  struct Wanted {
    QList<uint> codes;
    // The bytes that show the characters, where every one of them has bytes that show it
    // (empty otherwise): a search then reads only where the first byte is.
    std::string bytes;
  };
  Wanted wanted(const QString& text) const;
  // The first place at or after `from` that shows `wanted` ("\n" for a line break).
  std::optional<Span> find(const QString& wanted, Pos from) const;
  // The first place that starts in [from, to) and shows `wanted`; it may end after `to`. Costs
  // about a look at each byte from `from` to `to`, at the speed of a scan of memory.
  std::optional<Span> findIn(const Wanted& wanted, Pos from, Pos to) const;

 private:
  struct Decoded {
    // The character's bytes; 0 when not all of them have come yet.
    Pos length;
    char32_t code;
  };
  // Whether `byte` is left out of the text.
  bool hides(unsigned char byte) const;
  // The character whose first byte is `index`, of the bytes before `end`.
  Decoded decode(Pos index, Pos end) const;
  // The character taken in whose first byte is `index`.
  Decoded decodeTaken(Pos index) const;
  // Calls `shown(index, code)` for each character of `span` that shows, in order, until it
  // returns false. Long runs of bytes that do not show are stepped over, not read.
  template <typename Shown>
  void forEachShown(Span span, Shown shown) const;
  // The place that starts at `at`, a character's first byte, when it shows `wanted`.
  std::optional<Span> matchAt(const Wanted& wanted, Pos at) const;
  // The bytes that show `code`, or none when no byte does in this reading.
  std::optional<std::string> bytesOf(uint code) const;
  // Where the row of the line `line` of `times_` starts: at the line's first byte, or at the LF
  // before it, which the text view does not break at.
  Pos rowStartOf(Pos line) const;
  // The line of `times_` whose row starts at `rowStart`, if one does.
  std::optional<Pos> lineAt(Pos rowStart) const;
  Pos leadLength(Pos row) const;
  // Where the line `line` of `times_` starts, or `kNoLine` when it has not come.
  Pos lineStartOf(Pos line) const;
  // Lets go of the rows that begin before the store's first byte, once the store dropped bytes.
  void keepHeld();
  // Takes in the bytes before `end`.
  void followUntil(Pos end);
  void rewrap();
  void takeHidden(Pos index);
  void wrap(Pos index, char32_t code);
  void startRow(Pos start, Pos columns);
  // The other side's turn starts at `index`: a row of its own, unless the last row holds nothing
  // yet but the LF after the CR that started it.
  void turnAt(Pos index);
  // The first change of side at or after `index`, or `Directions::kNone`.
  Pos changeFrom(Pos index) const;
  // Starts the wrap again at `from`; the indexes keep their files, but for a clear.
  void restart(Pos from, bool keepFiles = true);
  // A new content of the same bytes that reads and wraps them as this one does.
  std::unique_ptr<TextContent> alike() const;
  // The last byte after a CR in [`from`, `position`), or none.
  std::optional<Pos> afterLastBreak(Pos from, Pos position) const;

  const ReceivedBytes& bytes_;
  Encoding encoding_ = Encoding::Utf8;
  bool showControls_ = false;
  const LineTimes* times_ = nullptr;
  const Directions* directions_ = nullptr;
  // The lines of `times_` that start at or after this place are not taken in yet. A place, not a
  // line's number: the window drops the times after it clears the view, and the lines that come
  // then are numbered from 0 again.
  Pos untakenLines_ = 0;
  Pos first_ = 0;
  // One past the last byte taken in.
  Pos taken_ = 0;
  Pos columns_ = 1;
  // Owned apart, so that a wrap done in slices takes its place at once.
  std::unique_ptr<RowStarts> rows_;
  // The row of `rows_` that is the content's first: those before it begin before the store's
  // first byte.
  Pos firstRow_ = 0;
  // Runs of at least `kGap` bytes that do not show. A device sending NULs for an hour would
  // otherwise make one row that every paint reads through.
  std::unique_ptr<HiddenRuns> gaps_;
  Pos hiddenFrom_ = 0;
  // The wrap state of the last row: whether it shows a character yet (its first one always joins
  // it, after a stamp too, even when hidden bytes such as the LF of CR LF come first), its
  // characters (the lead's among them), its last blank after a word, and the characters after
  // that blank.
  bool rowShows_ = false;
  Pos rowColumns_ = 0;
  std::optional<Pos> lastBlank_;
  Pos afterBlank_ = 0;
  bool wordSeen_ = false;
  // A wrap in slices of the bytes from the first to `anchor_`, or to the end when
  // `anchorEndsLine_` is not set (no line started among the last bytes).
  std::unique_ptr<TextContent> early_;
  Pos anchor_ = 0;
  bool anchorEndsLine_ = false;
};

}  // namespace quillet
