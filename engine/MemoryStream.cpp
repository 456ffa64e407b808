/*
 * Backs a stream with one string and one offset that reads and writes share, so bytes just written
 * can be read back only after SetPosition has moved the offset back.
 */
#include "engine/MemoryStream.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace quillet {

MemoryStream::MemoryStream(std::string bytes) : bytes_(std::move(bytes)) {}

std::int64_t MemoryStream::Size() const {
  return static_cast<std::int64_t>(bytes_.size());
}

std::int64_t MemoryStream::Position() const {
  return static_cast<std::int64_t>(position_);
}

std::int32_t MemoryStream::Read(void* buffer, std::int32_t count) {
  // Leaving here at or past the end also keeps the unsigned subtraction below from wrapping.
  if (count < 1 || position_ >= bytes_.size())
    return 0;
  const std::size_t n = std::min(static_cast<std::size_t>(count), bytes_.size() - position_);
  std::memcpy(buffer, bytes_.data() + position_, n);
  position_ += n;
  return static_cast<std::int32_t>(n);
}

std::int32_t MemoryStream::Write(const void* buffer, std::int32_t count) {
  if (count < 1)
    return 0;
  const auto n = static_cast<std::size_t>(count);
  // Four bytes written at position 3 of five grow the string to 7.
  if (bytes_.size() < position_ + n)
    bytes_.resize(position_ + n);
  std::memcpy(bytes_.data() + position_, buffer, n);
  position_ += n;
  return count;
}

void MemoryStream::SetPosition(std::int64_t position) {
  position_ = static_cast<std::size_t>(std::max<std::int64_t>(position, 0));
}

}  // namespace quillet
