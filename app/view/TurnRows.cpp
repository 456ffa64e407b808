/*
 * Splits a stream of bytes into rows of at most `perRow_` bytes, each turn beginning a row of its
 * own, and maps rows to bytes and back. `restart` has to store the first turn before `follow`
 * runs, which reads the last one. Row sums are absolute, while callers pass and get indexes
 * counted from the row that holds their `first` byte.
 */
#include "app/view/TurnRows.h"

#include <algorithm>

namespace quillet {

void TurnRows::restart(Pos origin) {
  starts_.clear();
  rowsBefore_.clear();
  groupRows_.clear();
  starts_.push(origin);
  push(0, 0);
  end_ = origin;
}

void TurnRows::push(Pos turn, Pos before) {
  rowsBefore_.pushBack(before);
  if ((turn >> kGroupBits) == groupRows_.size()) {
    groupRows_.push_back(before);
  }
}

// A turn's rows are counted once the next turn starts; the last turn's from `end_`.
void TurnRows::follow(const Directions& directions, Pos end) {
  for (Pos turn = directions.changeFrom(end_); turn < end; turn = directions.changeFrom(turn + 1)) {
    const Pos last = starts_.size() - 1;
    // The search resumes at `end_`, which may be the last turn's own start, as after `restart`;
    // storing it twice would add an empty turn with a row.
    if (turn == starts_[last]) {
      continue;
    }
    // Must come before `rowsIn(last)`, which measures the last turn up to `end_`.
    end_ = turn;
    const Pos before = rowsBefore_[last] + rowsIn(last);
    starts_.push(turn);
    push(last + 1, before);
  }
  end_ = end;
}

void TurnRows::setPerRow(Pos perRow) {
  perRow_ = perRow;
  const Pos first = starts_.first();
  rowsBefore_.restartAt(first, true);
  // The groups before the first turn held count no rows, so that a search passes them.
  groupRows_.assign(std::size_t(first >> kGroupBits) + 1, 0);
  Pos before = 0;
  for (Pos turn = first; turn < starts_.size(); ++turn) {
    push(turn, before);
    before += rowsIn(turn);
  }
}

// The sums left are not lowered; `absoluteRow(first)` is subtracted instead.
void TurnRows::dropBefore(Pos first) {
  const Pos turn = turnOf(first);
  starts_.dropBefore(turn);
  rowsBefore_.dropBefore(turn);
}

Pos TurnRows::turnEnd(Pos turn) const {
  return turn + 1 < starts_.size() ? starts_[turn + 1] : end_;
}

Pos TurnRows::rowsIn(Pos turn) const {
  // Rounds up: 17 bytes at 16 per row give (17 + 15) / 16 = 2 rows. An empty turn still takes one.
  return std::max<Pos>(1, (turnEnd(turn) - starts_[turn] + perRow_ - 1) / perRow_);
}

Pos TurnRows::absoluteRow(Pos byte) const {
  const Pos turn = turnOf(byte);
  const Pos start = std::max(byte, starts_[turn]);
  return rowsBefore_[turn] + (start - starts_[turn]) / perRow_;
}

Pos TurnRows::rowCount(Pos first) const {
  const Pos last = starts_.size() - 1;
  return rowsBefore_[last] + rowsIn(last) - absoluteRow(first);
}

Span TurnRows::row(Pos first, Pos index) const {
  const Pos wanted = absoluteRow(first) + index;
  // The last turn whose rows start at or before the row wanted: its group first, then the turn
  // inside it.
  const auto group = std::upper_bound(groupRows_.begin(), groupRows_.end(), wanted);
  Pos low = group == groupRows_.begin() ? 0 : Pos(group - groupRows_.begin() - 1) << kGroupBits;
  Pos high = std::min<Pos>(starts_.size(), low + (Pos(1) << kGroupBits));
  // `groupRows_` keeps its entries for dropped turns, so a group can begin before the turns held.
  low = std::max({low, starts_.first(), rowsBefore_.first()});
  while (high - low > 1) {
    const Pos middle = low + (high - low) / 2;
    if (rowsBefore_[middle] <= wanted) {
      low = middle;
    } else {
      high = middle;
    }
  }
  const Pos begin = starts_[low] + (wanted - rowsBefore_[low]) * perRow_;
  // The first row may be cut short by `first`, the turn's last by its end.
  return {std::max(first, std::min(begin, turnEnd(low))), std::min(turnEnd(low), begin + perRow_)};
}

Pos TurnRows::rowOf(Pos first, Pos byte) const {
  const Pos count = rowCount(first);
  if (byte >= end_) {
    return count - 1;
  }
  return std::min(absoluteRow(std::max(first, byte)) - absoluteRow(first), count - 1);
}

}  // namespace quillet
