// A growing array kept in chunks of fixed size, on a `ChunkStore`: appending never moves what is
// held (a vector that doubles copies everything it holds, and for the row index of a long flood
// that copy held the UI thread for tens of milliseconds), and with a budget only the newest
// chunks stay in memory.
//
// Elements are numbered from the first one added since the array was made or cleared; dropping
// the oldest keeps the numbers of the rest.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "app/view/ChunkStore.h"

namespace quillet {

// `ChunkBits` sets the chunk's size: 2^ChunkBits elements.
template <typename T, unsigned ChunkBits = 14>
class ChunkedArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  static constexpr std::uint64_t kChunk = std::uint64_t(1) << ChunkBits;

  explicit ChunkedArray(StoreBudget budget = {}) : store_(kChunk * sizeof(T), std::move(budget)) {}

  void pushBack(T value) {
    if (size_ >= store_.end() * kChunk) {
      store_.add();
    }
    writable()[size_++ & (kChunk - 1)] = value;
  }
  // Replaces the last element, which must be there.
  void setLast(T value) { writable()[(size_ - 1) & (kChunk - 1)] = value; }
  // Adds `count` elements at once, as few copies as chunks they reach.
  void append(const T* values, std::uint64_t count) {
    while (count > 0) {
      if (size_ >= store_.end() * kChunk) {
        store_.add();
      }
      const std::uint64_t at = size_ & (kChunk - 1);
      const std::uint64_t piece = std::min(count, kChunk - at);
      std::memcpy(writable() + at, values, piece * sizeof(T));
      size_ += piece;
      values += piece;
      count -= piece;
    }
  }
  // Forgets everything; the next element added is numbered 0. With `keepFile` the file stays
  // for what comes next (see `ChunkStore::restartAt`).
  void clear(bool keepFile = false) { restartAt(0, keepFile); }
  // Forgets everything; the next element added is numbered `index`.
  void restartAt(std::uint64_t index, bool keepFile = false) {
    store_.restartAt(index / kChunk, keepFile);
    size_ = first_ = index;
  }
  // Drops the whole chunks that hold only elements before `index`.
  void dropBefore(std::uint64_t index) { store_.dropBefore(index / kChunk); }
  void setBudget(StoreBudget budget) { store_.setBudget(std::move(budget)); }

  // The number of the first element held (the numbers before it are gone) and one past the last.
  // (The store drops its oldest chunks itself when its file is full.)
  std::uint64_t first() const { return std::max(first_, std::min(size_, store_.first() * kChunk)); }
  std::uint64_t size() const { return size_; }
  T operator[](std::uint64_t index) const { return piece(index)[0]; }
  // The elements from `index` to the end of its chunk, for reading until the next call.
  const T* piece(std::uint64_t index) const {
    const auto* chunk = reinterpret_cast<const T*>(store_.chunk(index / kChunk));
    return chunk + (index & (kChunk - 1));
  }
  // How many elements `piece(index)` gives.
  std::uint64_t pieceLength(std::uint64_t index) const {
    return std::min(size_, (index / kChunk + 1) * kChunk) - index;
  }

 private:
  T* writable() { return reinterpret_cast<T*>(store_.newest()); }

  ChunkStore store_;
  // Where the array last started again.
  std::uint64_t first_ = 0;
  std::uint64_t size_ = 0;
};

}  // namespace quillet
