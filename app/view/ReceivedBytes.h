// The bytes received from the port, kept once for every view that shows them.
//
// Bytes are numbered from the first one received since the program started; the numbers go on
// across `dropAll`, so that a view that remembers where it began stays right after a clear.
// Appending never moves what is held: it is kept in chunks of fixed size, so no append pays for
// a copy of everything before it, and the store costs one byte per byte plus a pointer a chunk.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace quillet {

// A byte's number in the store, or a position between bytes.
using Pos = std::uint64_t;

class ReceivedBytes {
 public:
  void append(std::string_view bytes);
  // Forgets every byte held; the next byte appended keeps the next number.
  void dropAll();

  // The number of the first byte held and one past the last.
  Pos begin() const { return begin_; }
  Pos end() const { return end_; }
  // The byte numbered `index`, which must be held.
  unsigned char at(Pos index) const {
    const Pos offset = index - first_;
    return chunks_[offset >> kChunkBits][offset & (kChunk - 1)];
  }

 private:
  static constexpr unsigned kChunkBits = 16;
  static constexpr Pos kChunk = Pos(1) << kChunkBits;

  std::vector<std::unique_ptr<unsigned char[]>> chunks_;
  // The number of the first byte of the first chunk (the chunks start on a multiple of their
  // size, so that a byte's place is found with a shift and a mask).
  Pos first_ = 0;
  Pos begin_ = 0;
  Pos end_ = 0;
};

}  // namespace quillet
