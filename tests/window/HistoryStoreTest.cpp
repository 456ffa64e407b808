// The received history beyond its memory budget: the bytes and the indexes over them in a
// private unnamed file, the oldest dropped in whole chunks when the file's disk is full or a
// limit is set, and the views going on with what is still held.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTime>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/view/ChunkedArray.h"
#include "app/view/HexContent.h"
#include "app/view/LineTimes.h"
#include "app/view/ReceivedBytes.h"
#include "app/view/ReceivedView.h"
#include "app/view/SpillFile.h"
#include "app/view/TextContent.h"
#include "tests/support/component/Pump.h"
#include "tests/window/SmallFolder.h"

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
    quillet::SpillFile::waitForClosing();
    EXPECT_TRUE(openFilesIn(folder.path()).empty());
  }
  EXPECT_TRUE(QDir(folder.path()).isEmpty());
}

// A file whose closing waits until the test lets it end, as a file of gigabytes keeps the
// system freeing its blocks.
class SlowToClose final : public quillet::SpillFile {
 public:
  explicit SlowToClose(std::future<void> allowed) : allowed_(std::move(allowed)) {}
  ~SlowToClose() override { allowed_.wait(); }
  bool write(std::uint64_t, const void*, std::size_t) override { return true; }
  bool read(std::uint64_t, void*, std::size_t) const override { return true; }
  void release(std::uint64_t, std::size_t) override {}

 private:
  std::future<void> allowed_;
};

// A clear returns while the file it gave up is still being closed, and the file is closed
// after: here the closing waits behind one that takes as long as the test wants.
TEST(HistoryStore, AClearReturnsBeforeItsFileIsClosedAndTheFileIsClosedAfter) {
  const QTemporaryDir folder;
  ReceivedBytes bytes({2 * kMiB, folder.path()});
  bytes.append(pattern(0, 6 * kMiB));
  ASSERT_EQ(openFilesIn(folder.path()).size(), 1u);
  std::promise<void> allow;
  quillet::SpillFile::closeLater(std::make_unique<SlowToClose>(allow.get_future()));
  bytes.dropAll();
  EXPECT_EQ(openFilesIn(folder.path()).size(), 1u) << "closed before the clear returned";
  // The store goes on at once, in a file of its own.
  bytes.append(pattern(bytes.end(), 6 * kMiB));
  EXPECT_EQ(openFilesIn(folder.path()).size(), 2u);
  allow.set_value();
  bytes.dropAll();
  quillet::SpillFile::waitForClosing();
  EXPECT_TRUE(openFilesIn(folder.path()).empty());
}

// An index wrapped again fills its file again: what it reads back is what it holds now.
TEST(HistoryStore, AnArrayClearedWithItsFileKeptReadsBackOnlyItsNewValues) {
  const QTemporaryDir folder;
  quillet::ChunkedArray<std::uint32_t, 10> values({8 * 1024, folder.path()});
  for (std::uint32_t round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    // Fewer each round, so that slots of the round before lie beyond the new values.
    const std::uint32_t count = 40'000 / round;
    for (std::uint32_t value = 0; value < count; ++value) {
      values.pushBack(value * 7 + round);
    }
    ASSERT_EQ(openFilesIn(folder.path()).size(), 1u);
    for (std::uint32_t index = 0; index < count; index += 37) {
      ASSERT_EQ(values[index], index * 7 + round) << index;
    }
    values.clear(true);
    EXPECT_EQ(values.size(), 0u);
  }
  values.clear();
  quillet::SpillFile::waitForClosing();
  EXPECT_TRUE(openFilesIn(folder.path()).empty());
}

TEST(HistoryStore, AStoreWithinItsBudgetWritesNoFile) {
  const QTemporaryDir folder;
  ReceivedBytes bytes({8 * kMiB, folder.path()});
  bytes.append(pattern(0, 5 * kMiB));
  EXPECT_TRUE(openFilesIn(folder.path()).empty());
  expectPattern(bytes);
}

TEST(HistoryStore, AFullDiskDropsTheOldestWholeChunksAndKeepsEveryNewerByte) {
  const quillet::test::SmallFolder folder;
  if (!folder.reason().empty()) {
    GTEST_SKIP() << folder.reason();
  }
  ReceivedBytes bytes({2 * kMiB, folder.path()});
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

std::vector<QString> allRows(const quillet::TextContent& text) {
  std::vector<QString> rows;
  for (Pos row = 0; row < text.rowCount(); ++row) {
    rows.push_back(text.lead(row) + text.text(text.row(row)));
  }
  return rows;
}

// A new width over more than is wrapped at once: the last rows at once, as a view that took the
// bytes in at that width has them where the last bytes hold a line's start, and all the rows
// once the wrap in slices is done.
TEST(HistoryWrap, ANewWidthWrapsTheEndAtOnceAndTheRestInSlicesAsAFreshView) {
  struct Case {
    const char* name;
    std::string line;
    bool exactAtOnce;
  };
  const std::vector<Case> cases = {
      {"lines ending in CR LF", "a line of words that wraps here and there\r\n", true},
      {"lines ending in LF alone", "words that run on with no end of line at all\n", false},
      {"characters of two bytes, no CR", "\xC3\xA9t\xC3\xA9 d\xC3\xA9j\xC3\xA0 ", false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ReceivedBytes bytes;
    quillet::LineTimes times;
    quillet::TextContent text(bytes);
    quillet::TextContent fresh(bytes);
    text.setColumns(50);
    text.setLineTimes(&times);
    fresh.setColumns(17);
    fresh.setLineTimes(&times);
    std::string block;
    while (block.size() < 256 * 1024) {
      block += test.line;
    }
    for (Pos sent = 0; sent < quillet::TextContent::kWrapAtOnce + 3 * kMiB; sent += block.size()) {
      times.note(bytes.end(), block, QTime(1, 2, 3, 4));
      bytes.append(block);
      text.follow();
      fresh.follow();
    }
    text.setColumns(17);
    ASSERT_TRUE(text.rewrapping());
    const std::vector<QString> expected = allRows(fresh);
    const std::vector<QString> atOnce = allRows(text);
    ASSERT_LT(atOnce.size(), expected.size());
    if (test.exactAtOnce) {
      EXPECT_TRUE(std::equal(atOnce.begin(), atOnce.end(), expected.end() - atOnce.size()));
    }
    // Bytes that come meanwhile join the rows at once.
    times.note(bytes.end(), test.line, QTime(1, 2, 3, 4));
    bytes.append(test.line);
    text.follow();
    fresh.follow();
    int slices = 0;
    while (!text.rewrapSome(kMiB)) {
      ++slices;
    }
    EXPECT_GE(slices, 2);
    EXPECT_FALSE(text.rewrapping());
    EXPECT_EQ(allRows(text), allRows(fresh));
    EXPECT_EQ(text.begin(), fresh.begin());
  }
}

// Places planted in a history mostly in the file, some of them across a chunk's end, with bytes
// that do not show between their characters: each is found where it starts, as the text shows it.
TEST(HistoryFind, FindsWhatTheTextShowsWhereverItLiesInTheHistory) {
  using Encoding = quillet::TextContent::Encoding;
  struct Case {
    const char* name;
    std::string planted;
    QString wanted;
    Encoding encoding = Encoding::Utf8;
    bool controls = false;
  };
  const std::vector<Case> cases = {
      {"hidden bytes between", std::string("ab\0\tc", 5), QStringLiteral("abc")},
      {"a line break", "\r\n\nQ", QStringLiteral("\nQ")},
      {"a character across a chunk's end", "\xC3\xA9!", QString::fromUtf8("\xC3\xA9!")},
      {"a malformed byte", "\xFFZ", QString(QChar(0xFFFD)) + u'Z'},
      {"one character per byte", "\xE9Y", QString(QChar(0xE9)) + u'Y', Encoding::Latin1},
      {"a control symbol", std::string("\0K", 2), QString(QChar(0x2400)) + u'K', Encoding::Utf8,
       true},
  };
  const QTemporaryDir folder;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ReceivedBytes bytes({2 * kMiB, folder.path()});
    quillet::TextContent text(bytes);
    text.setColumns(80);
    text.setEncoding(test.encoding);
    text.setShowControls(test.controls);
    // Filler that holds no part of a planted place: its first byte, but never what follows.
    std::string filler(6 * kMiB, '.');
    for (std::size_t at = 0; at < filler.size(); at += 97) {
      filler.replace(at, 3, test.planted.substr(0, 1) + "x\n");
    }
    const Pos place = 2 * kMiB - 1;
    filler.replace(place, test.planted.size(), test.planted);
    bytes.append(filler);
    text.follow();
    const std::optional<quillet::Span> found = text.find(test.wanted, 0);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->begin, place);
    EXPECT_EQ(found->end, place + test.planted.size());
    EXPECT_FALSE(text.find(test.wanted, place + 1));
  }
}

// A long search reads in slices, tells how far it got, and can be stopped.
TEST(HistoryFind, ALongSearchGoesOnInSlicesAndStops) {
  quillet::ReceivedView view(quillet::ReceivedView::Mode::Text);
  view.resize(400, 300);
  // Each byte starts the word looked for, and none goes on with it but the one planted.
  std::string stream(64 * kMiB, 'f');
  stream.replace(10, 4, "find");
  view.appendBytes(stream);
  ASSERT_TRUE(view.find(QStringLiteral("find")));
  std::vector<int> progress;
  std::optional<bool> finished;
  QObject::connect(&view, &quillet::ReceivedView::findProgress,
                   [&](int percent) { progress.push_back(percent); });
  QObject::connect(&view, &quillet::ReceivedView::findFinished,
                   [&](bool found) { finished = found; });
  view.startFind(QStringLiteral("find"));
  ASSERT_TRUE(view.finding());
  ASSERT_TRUE(quillet::test::pumpUntil([&] { return finished.has_value(); }, 20000));
  EXPECT_TRUE(*finished);
  EXPECT_EQ(view.selectedText(), "find");
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  finished.reset();
  view.startFind(QStringLiteral("find"));
  view.stopFind();
  EXPECT_FALSE(view.finding());
  quillet::test::runEventLoopFor(std::chrono::milliseconds(50));
  EXPECT_FALSE(finished);
}

}  // namespace
