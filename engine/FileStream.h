// A byte stream over a file, read and written at the file's own position.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

#include "engine/ByteStream.h"

namespace quillet {

class FileStream : public ByteStream {
 public:
  enum class Mode {
    Read,    // an existing file, read only
    Create,  // a new or emptied file, read and write
    Update,  // an existing file kept as it is, read and write
  };

  // Opens `path` positioned at its start. Throws `Exception` ("Could not open file <path>:
  // <reason>") when the file cannot be opened in that mode.
  FileStream(const std::string& path, Mode mode);

  std::int64_t Size() const override;
  std::int64_t Position() const override;
  // Reads up to `count` bytes; fewer only at the end of the file or on a read error.
  std::int32_t Read(void* buffer, std::int32_t count) override;
  // Returns how many bytes reached the file: fewer than `count` when the file system refused
  // the rest (a full disk, a size limit, a file opened for reading).
  std::int32_t Write(const void* buffer, std::int32_t count) override;

  // Moves to `position`, which may lie past the end (a later write fills the gap with zeros).
  void SetPosition(std::int64_t position);

 private:
  // Unbuffered, so that every write reaches the file at once and a refused one is counted.
  mutable std::filebuf file_;
};

}  // namespace quillet
