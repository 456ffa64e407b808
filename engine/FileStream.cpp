#include "engine/FileStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/Exception.h"

namespace quillet {

namespace {

int openFlags(FileStream::Mode mode) {
  switch (mode) {
    case FileStream::Mode::Read:
      return O_RDONLY;
    case FileStream::Mode::Create:
      return O_RDWR | O_CREAT | O_TRUNC;
    case FileStream::Mode::Update:
      break;
  }
  return O_RDWR;
}

// Calls `transfer` until `count` bytes have moved, the file ends or the system refuses more.
template <typename Transfer>
std::int32_t transferAll(std::int32_t count, Transfer transfer) {
  std::int32_t done = 0;
  while (done < count) {
    const ssize_t n = transfer(done, static_cast<std::size_t>(count - done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    done += static_cast<std::int32_t>(n);
  }
  return done;
}

}  // namespace

FileStream::FileStream(const std::string& path, Mode mode)
    : fd_(::open(path.c_str(), openFlags(mode) | O_CLOEXEC, 0666)) {
  if (fd_ < 0)
    throw Exception("Could not open file " + path + ": " + std::strerror(errno));
}

FileStream::~FileStream() {
  ::close(fd_);
}

std::int64_t FileStream::Size() const {
  struct stat info {};
  return ::fstat(fd_, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : 0;
}

std::int64_t FileStream::Position() const {
  return std::max<std::int64_t>(::lseek(fd_, 0, SEEK_CUR), 0);
}

std::int32_t FileStream::Read(void* buffer, std::int32_t count) {
  auto* bytes = static_cast<char*>(buffer);
  return transferAll(
      count, [&](std::int32_t done, std::size_t rest) { return ::read(fd_, bytes + done, rest); });
}

std::int32_t FileStream::Write(const void* buffer, std::int32_t count) {
  const auto* bytes = static_cast<const char*>(buffer);
  return transferAll(
      count, [&](std::int32_t done, std::size_t rest) { return ::write(fd_, bytes + done, rest); });
}

void FileStream::SetPosition(std::int64_t position) {
  ::lseek(fd_, std::max<std::int64_t>(position, 0), SEEK_SET);
}

}  // namespace quillet
