// Where each row of a wrapped text starts, as byte numbers of the store: a growing, sorted list
// kept in about four bytes a row. A view holding 64 MiB wraps it into millions of rows, so eight
// bytes a row would cost the view more than a sixth of what it shows. Rows are numbered from the
// first one pushed since the last clear; dropping the oldest keeps the numbers of the rest.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "app/view/ChunkedArray.h"
#include "app/view/ReceivedBytes.h"

namespace quillet {

class RowStarts {
 public:
  explicit RowStarts(StoreBudget budget = {}) : offsets_(std::move(budget)) {}

  // `start` is at least the last one pushed.
  void push(Pos start);
  // With `keepFile`, the index's file stays for the rows that come next.
  void clear(bool keepFile = false);
  // Forgets rows before `row`, in whole chunks of the index: `first` tells where it starts.
  void dropBefore(Pos row);
  // The first row held and one past the last.
  Pos first() const { return offsets_.first(); }
  Pos size() const { return offsets_.size(); }
  Pos operator[](Pos row) const;
  // The last row that starts at or before `position` (the first row held when none does).
  Pos rowOf(Pos position) const;

 private:
  // Rows come in groups of a fixed count; each row keeps its distance from its group's first.
  static constexpr unsigned kGroupBits = 10;
  // Marks a distance too large for its field; the row's start is then kept in `far_`.
  static constexpr std::uint32_t kFar = UINT32_MAX;

  std::vector<Pos> groupStarts_;
  ChunkedArray<std::uint32_t> offsets_;
  // (row, start) of the rare rows more than 4 GiB past their group's first row.
  std::vector<std::pair<Pos, Pos>> far_;
};

}  // namespace quillet
