// A growing array kept in chunks of fixed size. Appending never moves what is held: a vector
// that doubles copies everything it holds, and for the row index of a long flood (tens of
// millions of rows) that copy held the UI thread for tens of milliseconds, longer the more had
// come. Here an append costs the same whatever the array holds.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace quillet {

template <typename T>
class ChunkedArray {
 public:
  void push_back(T value) {
    if (size_ == chunks_.size() * kChunk) {
      chunks_.push_back(std::make_unique_for_overwrite<T[]>(kChunk));
    }
    (*this)[size_++] = value;
  }
  void clear() {
    chunks_.clear();
    size_ = 0;
  }

  std::uint64_t size() const { return size_; }
  T& operator[](std::uint64_t index) { return chunks_[index >> kChunkBits][index & (kChunk - 1)]; }
  const T& operator[](std::uint64_t index) const {
    return chunks_[index >> kChunkBits][index & (kChunk - 1)];
  }

 private:
  // 64 KiB chunks of four-byte values: the unused end of the last one is little beside what a
  // view holds, and the list of chunks stays short.
  static constexpr unsigned kChunkBits = 14;
  static constexpr std::uint64_t kChunk = std::uint64_t(1) << kChunkBits;

  std::vector<std::unique_ptr<T[]>> chunks_;
  std::uint64_t size_ = 0;
};

}  // namespace quillet
