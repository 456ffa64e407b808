// The text view's content: the bytes of 32 and more one character each (128 to 255 as the
// Latin-1 character of that byte), CR as a line break; every other byte is left out.
//
// A position is the number of a byte in the store: the place before the first character shown
// at or after that byte. Rows are wrapped as a plain text widget wraps them, so their starts are
// kept in an index that grows with each byte taken in; only the last row can still change.
#pragma once

#include <optional>
#include <vector>

#include "app/RowStarts.h"
#include "app/ViewContent.h"

namespace quillet {

class TextContent final : public ViewContent {
 public:
  explicit TextContent(const ReceivedBytes& bytes);

  void follow() override;
  void clear() override;
  void setColumns(int columns) override;
  Pos begin() const override { return first_; }
  Pos end() const override { return taken_; }
  Pos rowCount() const override { return rows_.size(); }
  Span row(Pos index) const override;
  Pos rowOf(Pos position) const override { return rows_.rowOf(position); }
  Pos positionInRow(Pos row, Pos column) const override;
  Pos columnOf(Pos position) const override;
  QString text(Span span) const override;

 private:
  // Calls `shown(index, byte)` for each byte of `span` that shows, in order, until it returns
  // false. Long runs of bytes that do not show are stepped over, not read.
  template <typename Shown>
  void forEachShown(Span span, Shown shown) const;
  void take(Pos index);
  void wrap(Pos index, unsigned char byte);
  void startRow(Pos start, Pos columns);
  void restart(Pos from);

  const ReceivedBytes& bytes_;
  Pos first_ = 0;
  // One past the last byte taken in.
  Pos taken_ = 0;
  Pos columns_ = 1;
  RowStarts rows_;
  // Runs of at least `kGap` bytes that do not show. A device sending NULs for an hour would
  // otherwise make one row that every paint reads through.
  std::vector<Span> gaps_;
  Pos hiddenFrom_ = 0;
  // The wrap state of the last row: its characters, its last blank after a word, and the
  // characters after that blank.
  Pos rowColumns_ = 0;
  std::optional<Pos> lastBlank_;
  Pos afterBlank_ = 0;
  bool wordSeen_ = false;
};

}  // namespace quillet
