// The received views' content without a widget: the one store of bytes, the row index, and the
// text and hex contents that read the same store, and the times of the received lines.
#include <gtest/gtest.h>

#include <QTime>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/view/ChunkedArray.h"
#include "app/view/HexContent.h"
#include "app/view/LineTimes.h"
#include "app/view/ReceivedBytes.h"
#include "app/view/RowStarts.h"
#include "app/view/TextContent.h"

namespace {

using quillet::Pos;

std::vector<QString> rows(const quillet::ViewContent& content) {
  std::vector<QString> result;
  for (Pos row = 0; row < content.rowCount(); ++row) {
    result.push_back(content.text(content.row(row)));
  }
  return result;
}

TEST(ReceivedBytes, KeepsEveryByteAcrossChunksAndNumbersOnAfterADrop) {
  quillet::ReceivedBytes bytes;
  std::string sent;
  for (int piece = 0; piece < 40; ++piece) {
    const std::string part(5000 + piece, static_cast<char>('a' + piece % 26));
    bytes.append(part);
    sent += part;
  }
  ASSERT_EQ(bytes.end(), sent.size());
  for (Pos index = 0; index < sent.size(); index += 997) {
    EXPECT_EQ(bytes.at(index), static_cast<unsigned char>(sent[index])) << index;
  }
  bytes.dropAll();
  EXPECT_EQ(bytes.begin(), sent.size());
  bytes.append("xyz");
  EXPECT_EQ(bytes.end(), sent.size() + 3);
  EXPECT_EQ(bytes.at(sent.size() + 2), 'z');
}

// The row and line indexes grow by appends while the UI thread waits: an append must never
// move what is held, since a copy of a long flood's index stalled the window.
TEST(ChunkedArray, KeepsWhatItHoldsInPlaceAcrossChunks) {
  quillet::ChunkedArray<std::uint32_t> values;
  values.pushBack(41);
  const std::uint32_t* first = values.piece(0);
  for (std::uint32_t value = 1; value < 100'000; ++value) {
    values.pushBack(value * 3);
  }
  EXPECT_EQ(values.piece(0), first);
  ASSERT_EQ(values.size(), 100'000u);
  EXPECT_EQ(values[0], 41u);
  for (std::uint32_t index = 1; index < 100'000; index += 997) {
    ASSERT_EQ(values[index], index * 3) << index;
  }
  EXPECT_EQ(values[99'999], 99'999u * 3);
  values.clear();
  EXPECT_EQ(values.size(), 0u);
  values.pushBack(7);
  EXPECT_EQ(values[0], 7u);
}

TEST(RowStarts, FindsRowsAcrossGroupsAndFarApartStarts) {
  quillet::RowStarts starts;
  std::vector<Pos> pushed;
  Pos start = 7;
  for (int row = 0; row < 3000; ++row) {
    // Every 700th row lies more than 4 GiB past the one before it.
    start += row % 700 == 699 ? (Pos(5) << 30) : Pos(1 + row % 13);
    starts.push(start);
    pushed.push_back(start);
  }
  ASSERT_EQ(starts.size(), pushed.size());
  for (Pos row = 0; row < pushed.size(); ++row) {
    ASSERT_EQ(starts[row], pushed[row]) << row;
    ASSERT_EQ(starts.rowOf(pushed[row]), row);
    if (row + 1 < pushed.size()) {
      ASSERT_EQ(starts.rowOf(pushed[row + 1] - 1), row);
    }
  }
  EXPECT_EQ(starts.rowOf(0), 0u);
}

TEST(TextContent, LongRunsOfHiddenBytesShowNothingAndWrapAsIfAbsent) {
  quillet::ReceivedBytes bytes;
  quillet::TextContent text(bytes);
  text.setColumns(5);
  // NULs, TABs and LFs between the characters, past the length that is stepped over.
  bytes.append("ab" + std::string(1000, '\0') + "c def" + std::string(300, '\n') + "gh\rij");
  text.follow();
  EXPECT_EQ(text.text({text.begin(), text.end()}), "abc defgh\nij");
  EXPECT_EQ(rows(text), (std::vector<QString>{"abc ", "defgh", "ij"}));
  // The third character of the first row lies after the NULs.
  const Pos c = text.positionInRow(0, 2);
  EXPECT_EQ(bytes.at(c), 'c');
  EXPECT_EQ(text.columnOf(c), 2u);
  EXPECT_EQ(text.rowOf(text.positionInRow(1, 0)), 1u);
}

TEST(TextContent, WorkForNewBytesDoesNotGrowWithWhatIsHeld) {
  quillet::ReceivedBytes bytes;
  quillet::TextContent text(bytes);
  text.setColumns(40);
  bytes.append(std::string(1 << 20, '\0'));
  bytes.append(std::string(1 << 20, 'x'));
  text.follow();
  const auto before = text.work();
  bytes.append("tail");
  text.follow();
  text.text(text.row(text.rowCount() - 1));
  EXPECT_LT(text.work() - before, 100u);
}

TEST(TextContent, AStampLeadsItsLineWrapsWithItAndGoesWithTheBreakBeforeIt) {
  quillet::ReceivedBytes bytes;
  quillet::LineTimes times;
  quillet::TextContent text(bytes);
  text.setColumns(20);
  text.setLineTimes(&times);
  const auto receive = [&](QTime at, std::string_view data) {
    times.note(bytes.end(), data, at);
    bytes.append(data);
    text.follow();
  };
  receive(QTime(1, 2, 3, 4), "ab\r\n");
  receive(QTime(5, 6, 7, 8), "cdefghij");
  EXPECT_EQ(text.lead(0), "[01:02:03.004] ");
  EXPECT_EQ(text.lead(1), "[05:06:07.008] ");
  EXPECT_EQ(text.lead(2), "");
  // Five columns are left beside the stamp.
  EXPECT_EQ(rows(text), (std::vector<QString>{"ab", "cdefg", "hij"}));
  // Columns count the stamp: the first sixteen of the second row end before its 'd'.
  const Pos d = text.positionInRow(1, 16);
  EXPECT_EQ(bytes.at(d), 'd');
  EXPECT_EQ(text.columnOf(d), 16u);
  EXPECT_EQ(bytes.at(text.positionInRow(1, 3)), 'c');
  EXPECT_EQ(text.text({1, d}), "b\n[05:06:07.008] c");
  text.setLineTimes(nullptr);
  EXPECT_EQ(rows(text), (std::vector<QString>{"ab", "cdefghij"}));
}

// A text view's content with its line times, fed as the window feeds it: every data call at the
// same time.
struct StampedText {
  explicit StampedText(int columns) {
    text.setColumns(columns);
    text.setLineTimes(&times);
  }
  void receive(std::string_view data) {
    times.note(bytes.end(), data, QTime(1, 2, 3, 4));
    bytes.append(data);
    text.follow();
  }
  // As the window clears: the views first, then the store and the times under them.
  void clear() {
    text.clear();
    bytes.dropAll();
    times.dropAll();
  }

  quillet::ReceivedBytes bytes;
  quillet::LineTimes times;
  quillet::TextContent text{bytes};
};

// The lines that come after a clear are numbered from 0 again, under a text that had counted on
// the numbers of the lines before.
TEST(TextContent, StampsWrapAfterAClearAsInAFreshView) {
  const std::string lines = "abcdefghij\rklmnopqrst\ruvw";
  StampedText cleared(20);
  cleared.receive("one\rtwo\rthree\r\n");
  cleared.clear();
  cleared.receive(lines);
  StampedText fresh(20);
  fresh.receive(lines);
  EXPECT_EQ(rows(fresh.text), (std::vector<QString>{"abcde", "fghij", "klmno", "pqrst", "uvw"}));
  EXPECT_EQ(rows(cleared.text), rows(fresh.text));
}

// In a row narrower than a stamp, the line's first character still comes beside the stamp, also
// after bytes that do not show: the LF of CR LF, where the row starts, or control bytes.
TEST(TextContent, AStampWiderThanTheRowKeepsItsLinesFirstCharacter) {
  for (const std::string between : {"\r", "\r\n", "\r\t\t", "\r\n\n"}) {
    SCOPED_TRACE(between.size());
    StampedText stamped(10);
    stamped.receive("ab" + between + "cd");
    EXPECT_EQ(rows(stamped.text), (std::vector<QString>{"a", "b", "c", "d"}));
    EXPECT_EQ(stamped.text.lead(2), "[01:02:03.004] ");
  }
}

TEST(SharedStore, ClearingTheTextLeavesTheHexAndBothFollowNewBytes) {
  quillet::ReceivedBytes bytes;
  quillet::TextContent text(bytes);
  quillet::HexContent hex(bytes);
  text.setColumns(20);
  hex.setColumns(20);
  bytes.append("Hi\r\n");
  text.follow();
  hex.follow();
  text.clear();
  bytes.append("ok");
  text.follow();
  hex.follow();
  EXPECT_EQ(text.text({text.begin(), text.end()}), "ok");
  EXPECT_EQ(hex.text({hex.begin(), hex.end()}), "48 69 0D 0A 6F 6B ");
  // Dropped under both, the bytes go; the views go on from where the store goes on.
  text.clear();
  hex.clear();
  bytes.dropAll();
  bytes.append("A");
  text.follow();
  hex.follow();
  EXPECT_EQ(text.text({text.begin(), text.end()}), "A");
  EXPECT_EQ(hex.text({hex.begin(), hex.end()}), "41 ");
}

// Zones a whole hour, half an hour and a negative half hour off UTC: the clock that looks up the
// offset once a minute reads the time of day that Qt's own local clock reads.
TEST(LocalClock, ReadsTheLocalTimeOfDayInZonesOffByHalfHours) {
  const QByteArray zone = qgetenv("TZ");
  const bool hadZone = qEnvironmentVariableIsSet("TZ");
  for (const char* name : {"UTC", "Asia/Kolkata", "America/St_Johns", "Europe/Berlin"}) {
    SCOPED_TRACE(name);
    qputenv("TZ", name);
    quillet::LocalClock clock;
    const QTime read = clock.now();
    const QTime qt = QTime::currentTime();
    const int apart = std::abs(read.msecsTo(qt));
    // A midnight between the two reads puts them a day apart.
    EXPECT_LT(std::min(apart, 24 * 3600 * 1000 - apart), 1000) << read.toString().toStdString();
  }
  if (hadZone) {
    qputenv("TZ", zone);
  } else {
    qunsetenv("TZ");
  }
}

}  // namespace
