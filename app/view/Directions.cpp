/*
 * Tells which side a byte of the history came from by counting the turns before it. `note` appends
 * the place of each turn as bytes come in, and the lookups go through `changesUpTo`, whose parity
 * against `start_` gives the side. Dropping old changes must therefore leave the numbers of the
 * rest as they are, or the sides after them would flip.
 */
#include "app/view/Directions.h"

namespace quillet {

namespace {

Side other(Side side) {
  return side == Side::Received ? Side::Sent : Side::Received;
}

}  // namespace

StoreBudget Directions::indexBudget(const ReceivedBytes& bytes) {
  StoreBudget budget = bytes.indexBudget();
  if (budget.residentBytes != SIZE_MAX) {
    budget.residentBytes /= 4;
  }
  return budget;
}

bool Directions::note(Pos at, Side side) {
  const bool first = !noted_;
  noted_ = true;
  if (side == last_) {
    return false;
  }
  last_ = side;
  // Nothing held came before these bytes: they set the side the history starts with.
  if (first && changes_.size() == changes_.first()) {
    start_ = side;
    return false;
  }
  changes_.push(at);
  return true;
}

void Directions::dropAll() {
  changes_.clear();
  start_ = last_;
  noted_ = false;
  droppedBefore_ = 0;
}

void Directions::dropBefore(Pos position) {
  if (position <= droppedBefore_) {
    return;
  }
  droppedBefore_ = position;
  const Pos count = changesUpTo(position);
  // The change at or before `position` that gives its side stays held.
  changes_.dropBefore(count > 0 ? count - 1 : 0);
}

Pos Directions::changesUpTo(Pos at) const {
  if (changes_.size() == changes_.first()) {
    return changes_.size();
  }
  const Pos row = changes_.rowOf(at);
  // With changes at 10 and 25, place 9 counts 0, place 10 counts 1 and place 30 counts 2.
  return changes_[row] <= at ? row + 1 : row;
}

Side Directions::sideAt(Pos at) const {
  return changesUpTo(at) % 2 == 0 ? start_ : other(start_);
}

Pos Directions::changeFrom(Pos at) const {
  // Counting up to `at - 1` lets a change at `at` itself be found; 0 has no place before it and
  // would wrap.
  const Pos next = at == 0 ? changes_.first() : changesUpTo(at - 1);
  return next < changes_.size() ? changes_[next] : kNone;
}

bool Directions::changesAt(Pos at) const {
  const Pos count = changesUpTo(at);
  return count > changes_.first() && changes_[count - 1] == at;
}

}  // namespace quillet
