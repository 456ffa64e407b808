// The rows that a text view shows while its content wraps again in slices, as a pager shows a
// file it has not read through: wrapped on demand around a place in the bytes, from a place
// where a row of the whole wrap starts, so that any place of a history of many GiB shows within
// a frame. The scroll bar then stands for the place's share of the bytes held.
//
// Rows are numbered from the first one wrapped around the place, and the numbers change as the
// place moves; positions are the content's, so a selection or a place found keeps its bytes.
// Where no row of the whole wrap is known to start near a place (a line longer than the reach of
// the look back), the rows there start at the place itself until the whole wrap is done.
#pragma once

#include <cstdint>
#include <memory>

#include "app/view/TextContent.h"

namespace quillet {

class TextPager {
 public:
  explicit TextPager(const TextContent& text) : text_(text) {}

  // Shows the rows from the one that holds `position`, `visible` of them at a time (no further
  // down than the last page).
  void showAt(Pos position, Pos visible);
  // Shows the last page.
  void showEnd(Pos visible);
  // Moves by `rows` rows, up when negative, no further than the first row or the last page.
  void scrollBy(std::int64_t rows, Pos visible);

  // The rows around those shown, and the first one shown.
  const TextContent& rows() const { return *rows_; }
  Pos top() const { return top_; }
  // The last page is shown.
  bool atEnd() const;
  // Where the first row shown stands among the bytes held, in `steps`: 0 for the first row, the
  // whole of `steps` for the last page, in between otherwise.
  int place(int steps) const;
  // The position that a place of `value` in `steps` stands for.
  Pos positionOf(int value, int steps) const;

 private:
  // Wraps the rows around `position`: at least a page before it and two from it, unless the
  // text's start or end comes first (or the stretch grew as far as it may), with the row that
  // holds it at the top.
  void wrapAround(Pos position);
  // Where a stretch starts that holds about `before` bytes before `position`.
  Pos stretchStart(Pos position, Pos before) const;
  Pos lastTop() const;
  bool holdsStart() const { return rows_->begin() <= text_.begin(); }
  bool holdsEnd() const { return rows_->end() >= text_.end(); }

  const TextContent& text_;
  std::unique_ptr<TextContent> rows_;
  Pos top_ = 0;
  Pos visible_ = 1;
};

}  // namespace quillet
