// The rows of the hex view where the history holds both sides (`Directions`): each side's turn
// starts a row, and within a turn the values fill rows of a fixed count. Rows are found by a
// search through the turns, which are few beside the bytes: a turn costs about twelve bytes,
// where it starts and how many rows come before it.
//
// Rows are counted from the first turn held when they were last counted (at a restart or a new
// count a row); a row keeps its number when the store drops its oldest bytes, but the first row
// held may then start after its turn's rows do. Everything is in byte numbers of the store.
#pragma once

#include <vector>

#include "app/view/ChunkedArray.h"
#include "app/view/Directions.h"
#include "app/view/RowStarts.h"
#include "app/view/ViewContent.h"

namespace quillet {

class TurnRows {
 public:
  explicit TurnRows(const StoreBudget& budget = {}) : starts_(budget), rowsBefore_(budget) {}

  // Starts again with no byte, the next one at `origin`.
  void restart(Pos origin);
  // Takes in the bytes up to `end`, and the turns that `directions` has among them.
  void follow(const Directions& directions, Pos end);
  // Counts the rows again at `perRow` values a row.
  void setPerRow(Pos perRow);
  // Forgets the turns that end before `first`, the first byte held, in whole chunks.
  void dropBefore(Pos first);
  // Whether more than one turn is held: with one, rows are as in a view without turns.
  bool turns() const { return starts_.size() - starts_.first() > 1; }

  // With `first` the first byte held: the number of rows, the bytes of row `index`, and the row
  // that holds the byte `byte` (the last row for the end).
  Pos rowCount(Pos first) const;
  Span row(Pos first, Pos index) const;
  Pos rowOf(Pos first, Pos byte) const;

 private:
  // The turn that holds `byte`, and the absolute row that does.
  Pos turnOf(Pos byte) const { return starts_.rowOf(byte); }
  Pos absoluteRow(Pos byte) const;
  Pos turnEnd(Pos turn) const;
  Pos rowsIn(Pos turn) const;
  // Keeps the rows before `turn`, the next one.
  void push(Pos turn, Pos before);

  // Turns come in groups of a fixed count, whose first turns' rows before them stay in memory: a
  // row is searched for in its group only, one piece of the index, even where that is in the file.
  static constexpr unsigned kGroupBits = 10;

  RowStarts starts_;
  ChunkedArray<Pos> rowsBefore_;
  std::vector<Pos> groupRows_;
  Pos end_ = 0;
  Pos perRow_ = 1;
};

}  // namespace quillet
