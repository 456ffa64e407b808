#include "app/view/ReceivedBytes.h"

#include <algorithm>
#include <cstring>

namespace quillet {

void ReceivedBytes::append(std::string_view bytes) {
  while (!bytes.empty()) {
    const Pos offset = end_ - first_;
    if (offset >= chunks_.size() * kChunk) {
      chunks_.push_back(std::make_unique_for_overwrite<unsigned char[]>(kChunk));
    }
    const Pos room = kChunk - (offset & (kChunk - 1));
    const std::size_t piece = std::min<std::size_t>(bytes.size(), room);
    std::memcpy(&chunks_[offset >> kChunkBits][offset & (kChunk - 1)], bytes.data(), piece);
    end_ += piece;
    bytes.remove_prefix(piece);
  }
}

void ReceivedBytes::dropAll() {
  chunks_.clear();
  begin_ = end_;
  first_ = end_ - (end_ & (kChunk - 1));
}

}  // namespace quillet
