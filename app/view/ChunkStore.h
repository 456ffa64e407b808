// Chunks of a fixed size, numbered in the order they are added, of which only the newest stay
// in memory: the rest go to a `SpillFile` and come back through a few buffers when read. A
// history that grows for days thus costs a fixed amount of memory, and what is added or shown
// near the end costs no reading of the file.
//
// When the file cannot grow (its disk is full, or its size is limited), the store drops its
// oldest chunks, as many as it takes to keep the newer ones: `first` moves on. It never drops
// the newest chunk.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/view/SpillFile.h"

namespace quillet {

// How much a store keeps in memory, and where the rest goes.
struct StoreBudget {
  // Unlimited by default: a store holds everything in memory unless told otherwise.
  std::size_t residentBytes = SIZE_MAX;
  // The folder for the file; empty for the user's cache folder or the temporary folder.
  QString folder;
};

class ChunkStore {
 public:
  ChunkStore(std::size_t chunkBytes, StoreBudget budget);
  ~ChunkStore();
  ChunkStore(const ChunkStore&) = delete;
  ChunkStore& operator=(const ChunkStore&) = delete;

  // The number of the oldest chunk held and one past the newest.
  std::uint64_t first() const { return base_ + dropped_; }
  std::uint64_t end() const { return base_ + chunks_.size(); }
  std::size_t chunkBytes() const { return chunkBytes_; }

  // Adds the chunk numbered `end()`, its contents undefined, and gives it for writing; it stays
  // writable (through `newest`) until the next one is added.
  unsigned char* add();
  unsigned char* newest() { return chunks_.back().data.get(); }
  // The chunk `number`, which must be held, for reading until the next call of the store.
  const unsigned char* chunk(std::uint64_t number) const {
    return number >= residentFrom_ ? chunks_[number - base_].data.get() : readBack(number);
  }
  // Drops the chunks before `number`.
  void dropBefore(std::uint64_t number);
  // Drops everything, the file too unless `keepFile` (closed on a thread of its own, see
  // `SpillFile::closeLater`); the next chunk added is numbered `number`. A store that fills
  // again soon keeps its file for its new chunks, and spares the system a new one.
  void restartAt(std::uint64_t number, bool keepFile = false);
  // Changes the memory budget; chunks over it go to the file as the next chunk is added.
  void setBudget(StoreBudget budget);

 private:
  struct Chunk {
    std::unique_ptr<unsigned char[]> data;
    // Where the chunk is in the file, once it is there.
    std::int64_t slot = -1;
  };
  struct ReadBuffer {
    std::uint64_t number = UINT64_MAX;
    std::unique_ptr<unsigned char[]> data;
  };

  const unsigned char* readBack(std::uint64_t number) const;
  // Moves the oldest chunk in memory to the file, or drops the oldest chunks to make room.
  void spillOldest();
  bool writeToFile(Chunk& chunk);
  void dropOldest();
  std::size_t residentLimit() const;

  std::size_t chunkBytes_;
  StoreBudget budget_;
  std::unique_ptr<SpillFile> file_;
  bool fileFailed_ = false;
  // Chunk `base_ + i` is `chunks_[i]`; those before `first()` are gone and those from
  // `residentFrom_` on are in memory.
  std::vector<Chunk> chunks_;
  std::uint64_t base_ = 0;
  std::uint64_t dropped_ = 0;
  std::uint64_t residentFrom_ = 0;
  // File slots that dropped chunks left, used again before the file grows.
  std::vector<std::int64_t> freeSlots_;
  std::int64_t slots_ = 0;
  mutable std::vector<ReadBuffer> buffers_;
  mutable std::size_t nextBuffer_ = 0;
};

}  // namespace quillet
