#include "app/view/ChunkStore.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace quillet {

namespace {

// Enough for a paint that reads rows on both sides of a chunk's end, and for a search that
// reads on while a row is looked at.
constexpr std::size_t kReadBuffers = 2;
// The newest chunk is written to, and the one before it is still being read by what follows it.
constexpr std::size_t kFewestResident = 2;

}  // namespace

ChunkStore::ChunkStore(std::size_t chunkBytes, StoreBudget budget)
    : chunkBytes_(chunkBytes), budget_(std::move(budget)) {}

ChunkStore::~ChunkStore() {
  SpillFile::closeLater(std::move(file_));
}

std::size_t ChunkStore::residentLimit() const {
  return std::max(kFewestResident, budget_.residentBytes / chunkBytes_);
}

unsigned char* ChunkStore::add() {
  while (end() - residentFrom_ >= residentLimit()) {
    spillOldest();
  }
  chunks_.push_back({std::make_unique_for_overwrite<unsigned char[]>(chunkBytes_), -1});
  return newest();
}

void ChunkStore::spillOldest() {
  while (!writeToFile(chunks_[residentFrom_ - base_])) {
    // The file holds no more: the oldest chunks give their room to the newer ones, and when the
    // file holds none, this one goes too.
    const bool alone = first() == residentFrom_;
    dropOldest();
    if (alone) {
      return;
    }
  }
}

bool ChunkStore::writeToFile(Chunk& chunk) {
  if (file_ == nullptr && !fileFailed_) {
    file_ = SpillFile::create(budget_.folder);
    fileFailed_ = file_ == nullptr;
  }
  if (file_ == nullptr) {
    return false;
  }
  const bool reused = !freeSlots_.empty();
  const std::int64_t slot = reused ? freeSlots_.back() : slots_;
  if (!file_->write(std::uint64_t(slot) * chunkBytes_, chunk.data.get(), chunkBytes_)) {
    return false;
  }
  if (reused) {
    freeSlots_.pop_back();
  } else {
    ++slots_;
  }
  chunk.slot = slot;
  chunk.data.reset();
  ++residentFrom_;
  return true;
}

void ChunkStore::dropOldest() {
  Chunk& oldest = chunks_[dropped_];
  if (oldest.slot >= 0) {
    file_->release(std::uint64_t(oldest.slot) * chunkBytes_, chunkBytes_);
    freeSlots_.push_back(oldest.slot);
    oldest.slot = -1;
  }
  oldest.data.reset();
  ++dropped_;
  residentFrom_ = std::max(residentFrom_, first());
  // Forgetting the slots of chunks long gone, at a cost shared out over the chunks dropped.
  if (dropped_ > chunks_.size() / 2) {
    chunks_.erase(chunks_.begin(), chunks_.begin() + static_cast<std::ptrdiff_t>(dropped_));
    base_ += dropped_;
    dropped_ = 0;
  }
}

void ChunkStore::dropBefore(std::uint64_t number) {
  while (first() < std::min(number, end())) {
    dropOldest();
  }
}

void ChunkStore::restartAt(std::uint64_t number, bool keepFile) {
  chunks_.clear();
  base_ = residentFrom_ = number;
  dropped_ = 0;
  freeSlots_.clear();
  buffers_.clear();
  if (keepFile && file_ != nullptr) {
    // The first slots first, as a new file would fill.
    for (std::int64_t slot = slots_; slot-- > 0;) {
      freeSlots_.push_back(slot);
    }
    return;
  }
  slots_ = 0;
  SpillFile::closeLater(std::move(file_));
  fileFailed_ = false;
}

void ChunkStore::setBudget(StoreBudget budget) {
  budget_ = std::move(budget);
}

// A chunk that cannot be read back (the system failed, which a file of our own should never
// see) reads as zeros: the view shows nothing of it rather than stopping.
const unsigned char* ChunkStore::readBack(std::uint64_t number) const {
  for (const ReadBuffer& buffer : buffers_) {
    if (buffer.number == number) {
      return buffer.data.get();
    }
  }
  if (buffers_.size() < kReadBuffers) {
    buffers_.push_back({UINT64_MAX, std::make_unique_for_overwrite<unsigned char[]>(chunkBytes_)});
    nextBuffer_ = buffers_.size() - 1;
  }
  ReadBuffer& buffer = buffers_[nextBuffer_];
  nextBuffer_ = (nextBuffer_ + 1) % kReadBuffers;
  const Chunk& chunk = chunks_[number - base_];
  if (!file_->read(std::uint64_t(chunk.slot) * chunkBytes_, buffer.data.get(), chunkBytes_)) {
    std::memset(buffer.data.get(), 0, chunkBytes_);
  }
  buffer.number = number;
  return buffer.data.get();
}

}  // namespace quillet
