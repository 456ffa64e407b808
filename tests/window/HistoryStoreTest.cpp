// The received history beyond its memory budget: the bytes and the indexes over them in a
// private unnamed file, the oldest dropped in whole chunks when the file's disk is full or a
// limit is set, and the views going on with what is still held.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTime>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "app/view/ChunkedArray.h"
#include "app/view/HexContent.h"
#include "app/view/LineTimes.h"
#include "app/view/ReceivedBytes.h"
#include "app/view/TextContent.h"

namespace {

using quillet::Pos;
using quillet::ReceivedBytes;

constexpr std::size_t kMiB = std::size_t(1) << 20;

// The byte that the stream of these tests holds at `index`: no two chunks alike.
char patternAt(Pos index) {
  return static_cast<char>((index * 7 + index / kMiB) & 0xFF);
}

std::string pattern(Pos from, std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t at = 0; at < size; ++at) {
    bytes[at] = patternAt(from + at);
  }
  return bytes;
}

void expectPattern(const ReceivedBytes& bytes) {
  for (Pos index = bytes.begin(); index < bytes.end(); index += 4093) {
    ASSERT_EQ(bytes.at(index), static_cast<unsigned char>(patternAt(index))) << index;
  }
  ASSERT_EQ(bytes.at(bytes.end() - 1), static_cast<unsigned char>(patternAt(bytes.end() - 1)));
}

// The files this process holds open in `folder`, named or not.
std::vector<struct stat> openFilesIn(const QString& folder) {
  std::vector<struct stat> found;
  const QString canonical = QFileInfo(folder).canonicalFilePath();
  for (const QFileInfo& link : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::Files)) {
    if (link.symLinkTarget().startsWith(canonical + u'/')) {
      struct stat status {};
      ::stat(link.absoluteFilePath().toLocal8Bit().constData(), &status);
      found.push_back(status);
    }
  }
  return found;
}

TEST(HistoryStore, KeepsEveryByteBeyondItsBudgetInOnePrivateUnnamedFile) {
  const QTemporaryDir folder;
  {
    ReceivedBytes bytes({2 * kMiB, folder.path()});
    for (Pos sent = 0; sent < 9 * kMiB; sent += 300'000) {
      bytes.append(pattern(sent, 300'000));
    }
    expectPattern(bytes);
    // Read in pieces, as a search does, across the chunks in the file and in memory.
    std::string read;
    for (Pos at = bytes.begin(); at < bytes.end(); at += bytes.piece(at).size()) {
      read += bytes.piece(at);
    }
    EXPECT_EQ(read, pattern(0, bytes.end()));
    const std::vector<struct stat> files = openFilesIn(folder.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].st_mode & 0777, 0600u);
    EXPECT_EQ(files[0].st_nlink, 0u) << "the file has no name";
    EXPECT_TRUE(QDir(folder.path()).isEmpty());
    // A clear gives the file up.
    bytes.dropAll();
    EXPECT_TRUE(openFilesIn(folder.path()).empty());
  }
  EXPECT_TRUE(QDir(folder.path()).isEmpty());
}

TEST(HistoryStore, AStoreWithinItsBudgetWritesNoFile) {
  const QTemporaryDir folder;
  ReceivedBytes bytes({8 * kMiB, folder.path()});
  bytes.append(pattern(0, 5 * kMiB));
  EXPECT_TRUE(openFilesIn(folder.path()).empty());
  expectPattern(bytes);
}

// A folder on a disk of a few MiB: a tmpfs where this process may mount one, or else a limit on
// the size of the files it writes.
class SmallDisk : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    const QByteArray path = folder_.path().toLocal8Bit();
    if (::mount("tmpfs", path.constData(), "tmpfs", 0, "size=4m,mode=0700") == 0) {
      mounted_ = true;
      return;
    }
    std::signal(SIGXFSZ, SIG_IGN);
    if (::getrlimit(RLIMIT_FSIZE, &limit_) == 0) {
      rlimit small = limit_;
      small.rlim_cur = 4 * kMiB;
      if (small.rlim_max >= small.rlim_cur && ::setrlimit(RLIMIT_FSIZE, &small) == 0) {
        limited_ = true;
        return;
      }
    }
    GTEST_SKIP() << "neither a tmpfs can be mounted nor a file-size limit set here";
  }
  void TearDown() override {
    if (mounted_) {
      ::umount2(folder_.path().toLocal8Bit().constData(), MNT_DETACH);
    }
    if (limited_) {
      ::setrlimit(RLIMIT_FSIZE, &limit_);
    }
  }
  QString path() const { return folder_.path(); }

 private:
  QTemporaryDir folder_;
  bool mounted_ = false;
  bool limited_ = false;
  rlimit limit_{};
};

TEST_F(SmallDisk, AFullDiskDropsTheOldestWholeChunksAndKeepsEveryNewerByte) {
  ReceivedBytes bytes({2 * kMiB, path()});
  std::vector<std::uint64_t> drops;
  bytes.setOnFull([&](std::uint64_t dropped) { drops.push_back(dropped); });
  const Pos total = 20 * kMiB + 12345;
  for (Pos sent = 0; sent < total;) {
    const std::size_t piece = std::min<Pos>(total - sent, 250'000);
    bytes.append(pattern(sent, piece));
    sent += piece;
  }
  ASSERT_FALSE(drops.empty());
  std::uint64_t dropped = 0;
  for (const std::uint64_t each : drops) {
    EXPECT_EQ(each % ReceivedBytes::kChunk, 0u);
    dropped += each;
  }
  EXPECT_EQ(bytes.begin(), dropped);
  EXPECT_EQ(bytes.end(), total);
  // The disk holds four chunks and memory two: about six stay.
  EXPECT_GE(bytes.end() - bytes.begin(), 4 * kMiB);
  expectPattern(bytes);
}

TEST(HistoryStore, ALimitKeepsTheNewestAndDropsTheOldestInWholeChunks) {
  ReceivedBytes bytes;
  bytes.setLimit(3 * kMiB);
  bytes.append(pattern(0, 10 * kMiB + 7));
  EXPECT_EQ(bytes.begin() % ReceivedBytes::kChunk, 0u);
  EXPECT_GE(bytes.end() - bytes.begin(), 3 * kMiB);
  EXPECT_LT(bytes.end() - bytes.begin(), 4 * kMiB);
  expectPattern(bytes);
}

// The views and the line times go on from the first whole line still held, numbers and stamps
// of the later lines unchanged.
TEST(HistoryStore, TheViewsAndTheLineTimesLetGoOfWhatTheStoreDropped) {
  ReceivedBytes bytes;
  quillet::LineTimes times;
  quillet::TextContent text(bytes);
  quillet::HexContent hex(bytes);
  text.setColumns(30);
  hex.setColumns(30);
  text.setLineTimes(&times);
  std::string stream;
  for (int line = 0; stream.size() < 3 * kMiB; ++line) {
    const std::string data = "line " + std::to_string(line) + "\r\n";
    times.note(bytes.end(), data, QTime(0, 0, 0).addMSecs(line));
    bytes.append(data);
    stream += data;
    if (line % 1000 == 0) {
      text.follow();
      hex.follow();
    }
  }
  const Pos lastLine = times.size() - 1;
  bytes.setLimit(kMiB);
  times.dropBefore(bytes.begin());
  text.follow();
  hex.follow();
  ASSERT_EQ(bytes.begin(), 2 * kMiB);
  EXPECT_EQ(hex.begin(), 3 * bytes.begin());
  EXPECT_EQ(hex.text(hex.row(0)).left(3), QString::asprintf("%02X ", bytes.at(bytes.begin())));
  // The first row is the first that starts in what is held, at the LF of a CR LF, with the stamp
  // of the line after that LF.
  const Pos firstLine = stream.find('\r', bytes.begin() - 1) + 2;
  EXPECT_EQ(text.begin(), firstLine - 1);
  const QString first = text.text(text.row(0));
  EXPECT_TRUE(first.startsWith(u"line ")) << first.toStdString();
  EXPECT_EQ(text.lead(0), times.stamp(times.firstFrom(firstLine)));
  // Every later line in a row of its own, in order, to the last.
  const int number = QStringView(first).mid(5).toInt();
  ASSERT_EQ(text.rowCount(), lastLine - Pos(number) + 2);
  for (Pos row = 0; row + 1 < text.rowCount(); ++row) {
    ASSERT_EQ(text.text(text.row(row)), QStringLiteral("line %1").arg(Pos(number) + row)) << row;
  }
  EXPECT_LE(times.first(), times.firstFrom(firstLine));
  EXPECT_EQ(times.size(), lastLine + 1);
}

}  // namespace
