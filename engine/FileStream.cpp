/*
 * Carries out file transfers and position queries directly on one file buffer whose single
 * position serves reading and writing alike. Opening fixes the mode and throws on failure, so a
 * constructed object holds an open file. Transfers advance that position, while the size query
 * moves it and puts it back.
 */
#include "engine/FileStream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/Exception.h"

namespace quillet {

namespace {

std::ios_base::openmode openMode(FileStream::Mode mode) {
  const auto binary = std::ios_base::binary;
  switch (mode) {
    case FileStream::Mode::Read:
      return binary | std::ios_base::in;
    case FileStream::Mode::Create:
      return binary | std::ios_base::in | std::ios_base::out | std::ios_base::trunc;
    case FileStream::Mode::Update:
      break;
  }
  // Without `trunc`, `in | out` keeps the contents and fails on a missing file instead of creating
  // it.
  return binary | std::ios_base::in | std::ios_base::out;
}

constexpr auto bothWays = std::ios_base::in | std::ios_base::out;

}  // namespace

FileStream::FileStream(const std::string& path, Mode mode) {
  // Must precede the open: some standard libraries ignore the request afterwards.
  file_.pubsetbuf(nullptr, 0);
  // Cleared so the message cannot report an earlier call's error.
  errno = 0;
  if (!file_.open(path, openMode(mode)))
    throw Exception("Could not open file " + path + ": " + std::strerror(errno));
}

std::int64_t FileStream::Size() const {
  const auto here = file_.pubseekoff(0, std::ios_base::cur, bothWays);
  const auto end = file_.pubseekoff(0, std::ios_base::end, bothWays);
  file_.pubseekpos(here, bothWays);
  // A failed seek yields -1, reported as 0.
  return std::max<std::int64_t>(end, 0);
}

std::int64_t FileStream::Position() const {
  return std::max<std::int64_t>(file_.pubseekoff(0, std::ios_base::cur, bothWays), 0);
}

// The seek before each transfer turns the file between reading and writing, which a file
// buffer needs between the two.
std::int32_t FileStream::Read(void* buffer, std::int32_t count) {
  if (count < 1)
    return 0;
  file_.pubseekoff(0, std::ios_base::cur, bothWays);
  return static_cast<std::int32_t>(file_.sgetn(static_cast<char*>(buffer), count));
}

std::int32_t FileStream::Write(const void* buffer, std::int32_t count) {
  if (count < 1)
    return 0;
  file_.pubseekoff(0, std::ios_base::cur, bothWays);
  return static_cast<std::int32_t>(file_.sputn(static_cast<const char*>(buffer), count));
}

void FileStream::SetPosition(std::int64_t position) {
  // A negative position lands at the start.
  file_.pubseekpos(std::max<std::int64_t>(position, 0), bothWays);
}

}  // namespace quillet
