/*
 * Rebuilds a row's full start from its group's start plus a 32-bit distance, and finds a
 * position's row by two binary searches, which need starts pushed in ascending order.
 */
#include "app/view/RowStarts.h"

#include <algorithm>

namespace quillet {

void RowStarts::push(Pos start) {
  const Pos row = offsets_.size();
  if ((row >> kGroupBits) == groupStarts_.size()) {
    groupStarts_.push_back(start);
  }
  const Pos distance = start - groupStarts_.back();
  // A distance equal to the marker also goes to `far_`, so the marker stays unambiguous.
  if (distance < kFar) {
    offsets_.pushBack(static_cast<std::uint32_t>(distance));
  } else {
    offsets_.pushBack(kFar);
    far_.emplace_back(row, start);
  }
}

void RowStarts::clear(bool keepFile) {
  groupStarts_.clear();
  offsets_.clear(keepFile);
  far_.clear();
}

void RowStarts::dropBefore(Pos row) {
  offsets_.dropBefore(row);
  // Compares with `first()`, not `row`: rows before `row` may still be held and need their
  // entries.
  far_.erase(far_.begin(),
             std::lower_bound(far_.begin(), far_.end(), std::pair<Pos, Pos>(first(), 0)));
}

Pos RowStarts::operator[](Pos row) const {
  const std::uint32_t offset = offsets_[row];
  if (offset == kFar) {
    return std::lower_bound(far_.begin(), far_.end(), std::pair<Pos, Pos>(row, 0))->second;
  }
  return groupStarts_[row >> kGroupBits] + offset;
}

Pos RowStarts::rowOf(Pos position) const {
  // The group first, then the row inside it.
  const auto group = std::upper_bound(groupStarts_.begin(), groupStarts_.end(), position);
  // If the third group is the last starting by `position`, `low` is 2048.
  Pos low = group == groupStarts_.begin() ? 0 : Pos(group - groupStarts_.begin() - 1) << kGroupBits;
  Pos high = std::min<Pos>(size(), low + (Pos(1) << kGroupBits));
  // Group starts outlive dropped rows, so `low` may name a row no longer held.
  low = std::max(low, first());
  if (low >= high) {
    return low;
  }
  // The last row in [low, high) that starts at or before `position`.
  while (high - low > 1) {
    const Pos middle = low + (high - low) / 2;
    if ((*this)[middle] <= position) {
      low = middle;
    } else {
      high = middle;
    }
  }
  return low;
}

}  // namespace quillet
