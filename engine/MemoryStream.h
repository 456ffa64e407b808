// A byte stream over a byte string held in memory. Reads and writes move the position; a write
// overwrites what lies at the position and extends the string past its end.
#pragma once

#include <cstdint>
#include <string>

#include "engine/ByteStream.h"

namespace quillet {

class MemoryStream : public ByteStream {
 public:
  MemoryStream() = default;
  // Holds a copy of `bytes`, positioned at their start.
  explicit MemoryStream(std::string bytes);

  std::int64_t Size() const override;
  std::int64_t Position() const override;
  // Reads up to `count` bytes; 0 at the end or for a count below 1.
  std::int32_t Read(void* buffer, std::int32_t count) override;
  // Takes all `count` bytes; a position past the end is first reached with zero bytes.
  std::int32_t Write(const void* buffer, std::int32_t count) override;

  // Moves to `position`, which may lie past the end; a negative one means the start.
  void SetPosition(std::int64_t position);
  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
  std::size_t position_ = 0;
};

}  // namespace quillet
