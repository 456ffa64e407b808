// A private, unnamed temporary file that holds what a store keeps beyond its memory budget.
//
// The file has no name from the moment it exists (or loses it at once where the system cannot
// make it unnamed), so that nothing of it is left behind when the program ends, however it
// ends; only its owner may read it. It lives in the user's cache folder or the temporary
// folder, whichever has more room, unless a folder is given.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace quillet {

class SpillFile {
 public:
  // A new file in `folder`, or where there is most room when `folder` is empty; null when none
  // can be made.
  static std::unique_ptr<SpillFile> create(const QString& folder);
  // Closes `file` (if any) on a thread of its own and returns at once: closing an unnamed file
  // of gigabytes has the system free all of its blocks there and then, which takes far longer
  // than a frame. Every file handed over is closed before the program ends.
  static void closeLater(std::unique_ptr<SpillFile> file);
  // Waits until every file handed to `closeLater` is closed.
  static void waitForClosing();
  virtual ~SpillFile() = default;

  // Writes `size` bytes at `offset`; false when the file cannot hold them (its disk is full or
  // its size is limited).
  virtual bool write(std::uint64_t offset, const void* data, std::size_t size) = 0;
  // Reads `size` bytes at `offset`, which were written before; false when the system fails.
  virtual bool read(std::uint64_t offset, void* data, std::size_t size) const = 0;
  // Gives the disk space of `size` bytes at `offset` back, where the system can.
  virtual void release(std::uint64_t offset, std::size_t size) = 0;
};

}  // namespace quillet
