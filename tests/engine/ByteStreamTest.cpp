/*
 * Runs the memory stream and the file stream through the same reads, writes and seeks, then checks
 * what is particular to each. The shared tests are typed: a small adapter per stream type opens it
 * on given bytes and tells what it holds afterwards, for files by reading a scratch file back. The
 * file-only tests cover the open modes, the message of a failed open, and writes cut short by a
 * process-wide size limit or a full device.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "engine/Exception.h"
#include "engine/FileStream.h"
#include "engine/MemoryStream.h"

namespace quillet::test {
namespace {

// A file path of its own for each test, removed afterwards.
class ScratchFile {
 public:
  ScratchFile() {
    // mkstemp writes the final name over the X's in place, so it needs a string of its own to
    // change.
    std::string pattern = (std::filesystem::temp_directory_path() / "quillet-XXXXXX").string();
    const int fd = mkstemp(pattern.data());
    if (fd >= 0)
      close(fd);
    path_ = pattern;
  }
  ~ScratchFile() { std::filesystem::remove(path_); }

  const std::string& path() const { return path_; }
  // The temporary stream closes at the end of the statement, so the bytes are in the file before a
  // test opens it.
  void fill(const std::string& bytes) const { std::ofstream(path_, std::ios::binary) << bytes; }
  std::string contents() const {
    // Reads through a second handle, in the shared tests while the FileStream is still open, so
    // bytes the stream kept in a buffer of its own would be missed.
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

 private:
  std::string path_;
};

std::string readUpTo(ByteStream& stream, std::int32_t count) {
  std::string bytes(static_cast<std::size_t>(count), '\0');
  // Trims the buffer to what Read reports; a negative count would become a huge size and make
  // resize throw.
  bytes.resize(static_cast<std::size_t>(stream.Read(bytes.data(), count)));
  return bytes;
}

std::int32_t write(ByteStream& stream, const std::string& bytes) {
  return stream.Write(bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

// Both streams promise the same behaviour; each test runs against both.
template <typename Stream>
struct Kind;

// The primary template has no body, so a stream type added to StreamKinds needs a specialization
// like these to compile.
template <>
struct Kind<MemoryStream> {
  std::unique_ptr<MemoryStream> open(const std::string& bytes) {
    return std::make_unique<MemoryStream>(bytes);
  }
  std::string contents(const MemoryStream& stream) const { return stream.Bytes(); }
};

template <>
struct Kind<FileStream> {
  ScratchFile file;
  std::unique_ptr<FileStream> open(const std::string& bytes) {
    file.fill(bytes);
    return std::make_unique<FileStream>(file.path(), FileStream::Mode::Update);
  }
  std::string contents(const FileStream&) const { return file.contents(); }
};

template <typename Stream>
class ByteStreamTest : public ::testing::Test {
 protected:
  // A fixture member outlives the stream that the test body holds, so a scratch file is removed
  // only after its stream is closed.
  Kind<Stream> kind;
};

using StreamKinds = ::testing::Types<MemoryStream, FileStream>;
TYPED_TEST_SUITE(ByteStreamTest, StreamKinds);

TYPED_TEST(ByteStreamTest, ReadsFromThePositionAndStopsAtTheEnd) {
  auto stream = this->kind.open("hello world");
  EXPECT_EQ(stream->Size(), 11);
  EXPECT_EQ(stream->Position(), 0);

  stream->SetPosition(6);
  EXPECT_EQ(readUpTo(*stream, 100), "world");
  EXPECT_EQ(stream->Position(), 11);
  // A count of zero is allowed with no buffer at all.
  EXPECT_EQ(stream->Read(nullptr, 0), 0);
  EXPECT_EQ(readUpTo(*stream, 5), "");
  EXPECT_EQ(stream->Position(), 11);
}

TYPED_TEST(ByteStreamTest, WritesOverwriteAtThePositionAndExtendPastTheEnd) {
  auto stream = this->kind.open("abcdef");
  // From position 4 of 6 bytes, "XYZ" replaces "ef" and adds one byte, which makes 7.
  stream->SetPosition(4);
  EXPECT_EQ(write(*stream, "XYZ"), 3);
  EXPECT_EQ(stream->Position(), 7);
  EXPECT_EQ(stream->Size(), 7);

  // Two past the end: bytes 7 and 8 become zeros, "!" lands at 9 and the size is 10.
  stream->SetPosition(9);
  EXPECT_EQ(write(*stream, "!"), 1);
  EXPECT_EQ(stream->Size(), 10);
  EXPECT_EQ(write(*stream, ""), 0);
  EXPECT_EQ(this->kind.contents(*stream), std::string("abcdXYZ\0\0!", 10));
}

TEST(MemoryStreamTest, StartsEmpty) {
  MemoryStream stream;
  EXPECT_EQ(stream.Size(), 0);
  EXPECT_EQ(readUpTo(stream, 4), "");
  // A negative count writes nothing and is no error to the caller.
  EXPECT_EQ(stream.Write("ab", -1), 0);
  EXPECT_EQ(stream.Size(), 0);
}

TEST(FileStreamTest, ModesDecideWhatHappensToTheFile) {
  ScratchFile file;
  file.fill("old");
  {
    FileStream reading(file.path(), FileStream::Mode::Read);
    EXPECT_EQ(readUpTo(reading, 10), "old");
    // A stream opened for reading refuses a write by taking 0 bytes, not by throwing.
    EXPECT_EQ(write(reading, "new"), 0);
  }
  EXPECT_EQ(file.contents(), "old");
  {
    FileStream created(file.path(), FileStream::Mode::Create);
    EXPECT_EQ(created.Size(), 0);
    EXPECT_EQ(write(created, "new"), 3);
  }
  EXPECT_EQ(file.contents(), "new");
}

TEST(FileStreamTest, AFileThatCannotBeOpenedThrowsWhyWithItsPath) {
  // The directory itself must not exist, so that even Create, which could make a missing file,
  // fails.
  const std::string missing = (std::filesystem::temp_directory_path() / "quillet-no/such").string();
  for (auto mode : {FileStream::Mode::Read, FileStream::Mode::Update, FileStream::Mode::Create}) {
    try {
      FileStream stream(missing, mode);
      ADD_FAILURE() << "opened " << missing;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message, "Could not open file " + missing + ": No such file or directory");
    }
  }
}

// Lowers the file size limit of this process, with the signal for passing it ignored so that
// the write fails instead, and puts both back afterwards.
class FileSizeLimit {
 public:
  // The signal is ignored before the limit drops, since by default SIGXFSZ ends the process.
  explicit FileSizeLimit(rlim_t bytes) : oldHandler_(std::signal(SIGXFSZ, SIG_IGN)) {
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit lower = old_;
    // Lowers just the soft limit; the hard one stays, so the destructor may raise it again without
    // privileges.
    lower.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lower);
  }
  ~FileSizeLimit() {
    // The limit goes back first, so the old handler never meets the lowered one.
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit old_{};
  void (*oldHandler_)(int);
};

TEST(FileStreamTest, AWriteTheFileSystemCutsShortReportsWhatWasTaken) {
  ScratchFile file;
  FileStream stream(file.path(), FileStream::Mode::Create);
  {
    // Holds for every file the process writes, so the scope covers just this write: 10 of the 100
    // bytes fit.
    const FileSizeLimit limit(10);
    EXPECT_EQ(write(stream, std::string(100, 'x')), 10);
  }
  EXPECT_EQ(file.contents(), std::string(10, 'x'));

  // Linux fails each write to /dev/full as if the disk had no space left, so nothing is taken.
  FileStream full("/dev/full", FileStream::Mode::Update);
  EXPECT_EQ(write(full, "x"), 0);
}

}  // namespace
}  // namespace quillet::test
