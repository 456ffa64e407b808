// The bytes received from the port, kept once for every view that shows them.
//
// Bytes are numbered from the first one received since the program started; the numbers go on
// across `dropAll`, so that a view that remembers where it began stays right after a clear.
// Appending never moves what is held: it is kept in chunks of fixed size, so no append pays for
// a copy of everything before it. With a budget only the newest chunks stay in memory and the
// rest go to a private temporary file (see `ChunkStore`), so that a history of days costs the
// same memory as one of minutes.
//
// The oldest bytes go, in whole chunks, when a limit is set and the history passes it, and when
// the file cannot grow: `begin` moves on, and what came after is kept.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "app/view/ChunkedArray.h"

namespace quillet {

// A byte's number in the store, or a position between bytes.
using Pos = std::uint64_t;

class ReceivedBytes {
 public:
  // What the window keeps in memory of its history: the bytes, and each index of them (rows,
  // lines) apart; the rest goes to files.
  static StoreBudget historyBudget();
  static constexpr std::size_t kIndexResident = std::size_t(4) << 20;

  explicit ReceivedBytes(StoreBudget budget = {});

  void append(std::string_view bytes);
  // Forgets every byte held; the next byte appended keeps the next number.
  void dropAll();
  // Changes how much stays in memory; what is over it goes to the file as more comes.
  void setBudget(StoreBudget budget);
  // Keeps no more than about `bytes` of the newest (at least one chunk); 0 keeps everything.
  void setLimit(std::uint64_t bytes);
  // Called when an append had to drop the oldest bytes because the file could not hold them,
  // with how many it dropped.
  void setOnFull(std::function<void(std::uint64_t dropped)> onFull);
  // What an index of these bytes keeps in memory, and where the rest goes.
  StoreBudget indexBudget() const;

  // The number of the first byte held and one past the last.
  Pos begin() const { return chunks_.first(); }
  Pos end() const { return chunks_.size(); }
  // The byte numbered `index`, which must be held.
  unsigned char at(Pos index) const { return chunks_[index]; }
  // The bytes held from `index` on, as many as lie together (at least one): valid until the next
  // call of the store.
  std::string_view piece(Pos index) const {
    return {reinterpret_cast<const char*>(chunks_.piece(index)),
            static_cast<std::size_t>(chunks_.pieceLength(index))};
  }
  // The size of the pieces in which the oldest bytes are dropped.
  static constexpr Pos kChunk = Pos(1) << 20;

 private:
  void keepToLimit();

  StoreBudget budget_;
  ChunkedArray<unsigned char, 20> chunks_;
  std::uint64_t limit_ = 0;
  std::function<void(std::uint64_t)> onFull_;
};

}  // namespace quillet
