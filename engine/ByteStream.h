// A byte stream that the engine's stream transfers read from and write to. The caller owns it
// and implements it over whatever holds the bytes; the engine never rewinds or truncates it.
#pragma once

#include <cstdint>

namespace quillet {

class ByteStream {
 public:
  virtual ~ByteStream() = default;

  virtual std::int64_t Size() const = 0;
  virtual std::int64_t Position() const = 0;
  // Reads up to `count` bytes at the current position; returns how many were read.
  virtual std::int32_t Read(void* buffer, std::int32_t count) = 0;
  // Writes `count` bytes at the current position; returns how many were taken.
  virtual std::int32_t Write(const void* buffer, std::int32_t count) = 0;
};

}  // namespace quillet
