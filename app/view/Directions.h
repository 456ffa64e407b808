// Which side each byte of the history comes from: received from the device, or sent to it by
// us. A conversation changes sides at most once a line, so only the places where it changes are
// kept, in a `RowStarts` (about four bytes each), never a mark a byte: a history that holds only
// what was received costs nothing here.
//
// Places are byte numbers of the store (`ReceivedBytes`). Bytes before the first change noted
// come from the side the directions started with (received, or the side of the last bytes
// before `dropAll`).
#pragma once

#include <cstdint>

#include "app/view/ReceivedBytes.h"
#include "app/view/RowStarts.h"

namespace quillet {

enum class Side { Received, Sent };

class Directions {
 public:
  explicit Directions(const StoreBudget& budget = {}) : changes_(budget) {}

  // What an index of the turns of `bytes` keeps in memory, and where the rest goes: a quarter of
  // what an index of rows keeps, since there are far fewer turns than rows.
  static StoreBudget indexBudget(const ReceivedBytes& bytes);

  // Notes that the bytes from `at` on, the store's end, come from `side`. True when the side
  // changes there (never for the very first bytes after `dropAll` or the start).
  bool note(Pos at, Side side);
  // Forgets every change; the bytes that come next keep the side of the last ones.
  void dropAll();
  // Forgets the changes before `position`, in whole chunks of the index, as the store drops its
  // oldest bytes.
  void dropBefore(Pos position);

  // The side of the byte at `at`.
  Side sideAt(Pos at) const;
  // The first place at or after `at` where the side changes, or `kNone`.
  Pos changeFrom(Pos at) const;
  static constexpr Pos kNone = UINT64_MAX;
  // Whether the side changes at `at`, that is between the bytes before it and from it on.
  bool changesAt(Pos at) const;

 private:
  // How many changes lie at or before `at`: change `n` (from 0) turns to the other side from
  // the side before it, so the count's parity gives the side.
  Pos changesUpTo(Pos at) const;

  RowStarts changes_;
  // The side before change 0, and the side of the last bytes noted.
  Side start_ = Side::Received;
  Side last_ = Side::Received;
  // Bytes have been noted since the start or the last `dropAll`.
  bool noted_ = false;
  Pos droppedBefore_ = 0;
};

}  // namespace quillet
