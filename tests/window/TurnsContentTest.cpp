// Both sides in one history, without a widget: which side each byte is from as the store drops
// and clears, and the rows of both contents at each turn, through a re-wrap in slices and a
// store that drops its oldest bytes.
#include <gtest/gtest.h>

#include <QString>
#include <QTime>

#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "app/view/Directions.h"
#include "app/view/HexContent.h"
#include "app/view/LineTimes.h"
#include "app/view/ReceivedBytes.h"
#include "app/view/TextContent.h"

namespace {

using quillet::Directions;
using quillet::Pos;
using quillet::Side;

// A store with its sides, fed a turn at a time as the window feeds it.
struct History {
  void add(Side side, const std::string& part) {
    directions.note(bytes.end(), side);
    bytes.append(part);
  }

  quillet::ReceivedBytes bytes;
  Directions directions;
};

std::vector<QString> rows(const quillet::ViewContent& content) {
  std::vector<QString> result;
  for (Pos row = 0; row < content.rowCount(); ++row) {
    result.push_back(content.text(content.row(row)));
  }
  return result;
}

TEST(Directions, KnowsEachBytesSideAcrossDropsAndClears) {
  Directions directions;
  directions.note(0, Side::Sent);
  EXPECT_FALSE(directions.note(3, Side::Sent));
  EXPECT_TRUE(directions.note(5, Side::Received));
  EXPECT_TRUE(directions.note(9, Side::Sent));
  const std::vector<std::pair<Pos, Side>> sides = {
      {0, Side::Sent}, {4, Side::Sent}, {5, Side::Received}, {8, Side::Received}, {9, Side::Sent}};
  for (const auto& [at, side] : sides) {
    EXPECT_EQ(directions.sideAt(at), side) << at;
  }
  EXPECT_EQ(directions.changeFrom(0), 5u);
  EXPECT_EQ(directions.changeFrom(5), 5u);
  EXPECT_EQ(directions.changeFrom(6), 9u);
  EXPECT_EQ(directions.changeFrom(10), Directions::kNone);
  EXPECT_TRUE(directions.changesAt(9));
  EXPECT_FALSE(directions.changesAt(8));

  // Thousands of turns, the oldest dropped in whole chunks: the sides held stay right.
  for (Pos at = 10; at < 100'000; at += 2) {
    directions.note(at, at % 4 == 0 ? Side::Received : Side::Sent);
  }
  directions.dropBefore(90'000);
  EXPECT_EQ(directions.sideAt(90'000), Side::Received);
  EXPECT_EQ(directions.sideAt(90'002), Side::Sent);
  EXPECT_EQ(directions.changeFrom(90'001), 90'002u);

  // After a clear the next bytes keep the last side until the other side's turn.
  directions.dropAll();
  EXPECT_FALSE(directions.note(200'000, Side::Received));
  EXPECT_EQ(directions.sideAt(200'000), Side::Received);
  EXPECT_TRUE(directions.note(200'004, Side::Sent));
  EXPECT_EQ(directions.sideAt(200'003), Side::Received);
  EXPECT_EQ(directions.sideAt(200'004), Side::Sent);
}

TEST(TurnsContent, EachTurnStartsARowInBothContentsAtAnyWidth) {
  History history;
  quillet::TextContent text(history.bytes);
  quillet::HexContent hex(history.bytes);
  text.setDirections(&history.directions);
  hex.setDirections(&history.directions);
  text.setColumns(4);
  hex.setColumns(6);
  history.add(Side::Sent, "AT+X\r");
  history.add(Side::Received, "OK, all fine\r\n");
  history.add(Side::Sent, "Q");
  text.follow();
  hex.follow();
  EXPECT_EQ(rows(text), (std::vector<QString>{"AT+X", "OK, ", "all ", "fine", "Q"}));
  EXPECT_EQ(rows(hex),
            (std::vector<QString>{"41 54 ", "2B 58 ", "0D ", "4F 4B ", "2C 20 ", "61 6C ", "6C 20 ",
                                  "66 69 ", "6E 65 ", "0D 0A ", "51 "}));
  EXPECT_EQ(hex.rowOf(3 * 5), 3u);
  EXPECT_EQ(hex.rowOf(hex.end()), 10u);
  // Wider, the hex rows are counted again: one row a turn.
  hex.setColumns(60);
  EXPECT_EQ(rows(hex), (std::vector<QString>{"41 54 2B 58 0D ",
                                             "4F 4B 2C 20 61 6C 6C 20 66 69 6E 65 0D 0A ", "51 "}));
  EXPECT_EQ(hex.positionInRow(1, 3), 3 * 5 + 3);
  EXPECT_EQ(hex.columnOf(3 * 19), 0u);
}

// A span's text holds the break of a turn only with what follows it, but the break that a CR
// made before a turn, and the stamp after it, as a selection to the next row's start shows them.
TEST(TurnsContent, ASpanToATurnHoldsTheBreakAndStampOnlyWhereACrMadeTheBreak) {
  History history;
  quillet::LineTimes times;
  quillet::TextContent text(history.bytes);
  text.setDirections(&history.directions);
  text.setLineTimes(&times);
  text.setColumns(40);
  for (const auto& [side, part] : {std::pair<Side, std::string>{Side::Sent, "AT\r"},
                                   {Side::Received, "ab"},
                                   {Side::Sent, "x"}}) {
    if (history.directions.note(history.bytes.end(), side)) {
      times.breakLine();
    }
    times.note(history.bytes.end(), part, QTime(1, 2, 3, 4));
    history.add(side, part);
  }
  text.follow();
  const QString stamp = QStringLiteral("[01:02:03.004] ");
  ASSERT_EQ(rows(text), (std::vector<QString>{"AT", "ab", "x"}));
  EXPECT_EQ(text.text({text.row(0).begin, text.row(1).begin}), "AT\n" + stamp);
  EXPECT_EQ(text.text({text.row(1).begin, text.row(2).begin}), "ab");
  EXPECT_EQ(text.text({text.row(1).begin + 1, text.end()}), "b\n" + stamp + "x");
}

// A character is of one side's bytes, and a search sees the line break that a turn shows.
TEST(TurnsContent, CharactersAndSearchesKeepToWhatEachSideShows) {
  History history;
  quillet::TextContent text(history.bytes);
  text.setDirections(&history.directions);
  text.setColumns(40);
  history.add(Side::Received, "ab\xC3");
  history.add(Side::Sent, "\xA9x");
  text.follow();
  history.add(Side::Received, "y\r\n");
  history.add(Side::Sent, "AT");
  text.follow();
  EXPECT_EQ(rows(text), (std::vector<QString>{QStringLiteral("ab\uFFFD"), QStringLiteral("\uFFFDx"),
                                              QStringLiteral("y"), QStringLiteral("AT")}));
  EXPECT_EQ(text.text({text.begin(), text.end()}), QStringLiteral("ab\uFFFD\n\uFFFDx\ny\nAT"));
  struct Case {
    QString wanted;
    std::optional<Pos> at;
  };
  const Case cases[] = {
      {QStringLiteral("x\ny"), 4},           {QStringLiteral("xy"), std::nullopt},
      {QStringLiteral("y\nAT"), 5},          {QStringLiteral("\uFFFD\n\uFFFD"), 2},
      {QStringLiteral("yAT"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wanted.toStdString());
    const std::optional<quillet::Span> found = text.find(c.wanted, text.begin());
    ASSERT_EQ(found.has_value(), c.at.has_value());
    if (found) {
      EXPECT_EQ(found->begin, *c.at);
    }
  }
}

// Turns of random bytes (CR, LF, controls, pieces of UTF-8 among them), each cut at random into
// data calls, show as the same turns taken whole, with times and control symbols too.
TEST(TurnsContent, HowATurnIsCutIntoCallsChangesNothing) {
  constexpr unsigned char kAlphabet[] = {'a', ' ', '\r', '\n', '\0', 0xC3, 0xA9, 0xE2, 0x82, 0xAC};
  std::mt19937 random(7);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    History cut;
    History whole;
    quillet::LineTimes cutTimes;
    quillet::LineTimes wholeTimes;
    quillet::TextContent cutText(cut.bytes);
    quillet::TextContent wholeText(whole.bytes);
    quillet::HexContent cutHex(cut.bytes);
    quillet::HexContent wholeHex(whole.bytes);
    const int columns = 1 + int(random() % 12);
    for (quillet::TextContent* text : {&cutText, &wholeText}) {
      text->setShowControls(round % 2 == 1);
      text->setColumns(columns);
    }
    cutText.setDirections(&cut.directions);
    wholeText.setDirections(&whole.directions);
    cutText.setLineTimes(&cutTimes);
    wholeText.setLineTimes(&wholeTimes);
    for (quillet::HexContent* hex : {&cutHex, &wholeHex}) {
      hex->setColumns(columns);
    }
    cutHex.setDirections(&cut.directions);
    wholeHex.setDirections(&whole.directions);
    for (int turn = 0; turn < 12; ++turn) {
      const Side side = random() % 2 == 0 ? Side::Received : Side::Sent;
      std::string bytes(1 + random() % 9, ' ');
      for (char& byte : bytes) {
        byte = static_cast<char>(kAlphabet[random() % sizeof kAlphabet]);
      }
      const auto take = [](History& history, quillet::LineTimes& times, Side on,
                           const std::string& part, auto&... contents) {
        if (history.directions.note(history.bytes.end(), on)) {
          times.breakLine();
        }
        times.note(history.bytes.end(), part, QTime(1, 2, 3, 4));
        history.bytes.append(part);
        (contents.follow(), ...);
      };
      take(whole, wholeTimes, side, bytes, wholeText, wholeHex);
      for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t length = 1 + random() % (bytes.size() - at);
        take(cut, cutTimes, side, bytes.substr(at, length), cutText, cutHex);
        at += length;
      }
    }
    EXPECT_EQ(rows(cutText), rows(wholeText));
    EXPECT_EQ(cutText.text({cutText.begin(), cutText.end()}),
              wholeText.text({wholeText.begin(), wholeText.end()}));
    EXPECT_EQ(rows(cutHex), rows(wholeHex));
    for (Pos row = 0; row < wholeText.rowCount(); ++row) {
      EXPECT_EQ(cutText.lead(row), wholeText.lead(row)) << row;
      // No row holds both sides, but for the LF of a CR LF that the next turn's row starts at.
      const quillet::Span span = wholeText.row(row);
      const Pos turn = whole.directions.changeFrom(span.begin + 1);
      const bool afterLf = turn == span.begin + 1 && whole.bytes.at(span.begin) == '\n';
      EXPECT_TRUE(turn >= span.end || afterLf) << row;
    }
    for (Pos row = 0; row < wholeHex.rowCount(); ++row) {
      const quillet::Span span = wholeHex.row(row);
      EXPECT_GE(whole.directions.changeFrom(span.begin / 3 + 1), span.end / 3) << row;
    }
  }
}

TEST(TurnsContent, AWrapInSlicesGivesTheRowsOfAWrapAtOnce) {
  History history;
  quillet::TextContent sliced(history.bytes);
  quillet::TextContent atOnce(history.bytes);
  for (quillet::TextContent* text : {&sliced, &atOnce}) {
    text->setDirections(&history.directions);
  }
  sliced.setColumns(30);
  atOnce.setColumns(17);
  // Well past what is wrapped at once, each answer running on over the next command.
  for (int turn = 0; history.bytes.end() < 3 * quillet::TextContent::kWrapAtOnce; ++turn) {
    history.add(Side::Sent, "AT" + std::to_string(turn) + (turn % 3 == 0 ? "\r" : ""));
    history.add(Side::Received, std::string(std::size_t(turn % 50), 'r') + "\r\nnext");
  }
  sliced.follow();
  atOnce.follow();
  sliced.setColumns(17);
  ASSERT_TRUE(sliced.rewrapping());
  while (!sliced.rewrapSome(Pos(1) << 20)) {
  }
  ASSERT_EQ(sliced.rowCount(), atOnce.rowCount());
  for (Pos row = 0; row < atOnce.rowCount(); row += 7) {
    ASSERT_EQ(sliced.row(row).begin, atOnce.row(row).begin) << row;
  }
}

TEST(TurnsContent, TheRowsFollowAStoreThatDropsItsOldestBytes) {
  History history;
  history.bytes.setLimit(2 * quillet::ReceivedBytes::kChunk);
  quillet::HexContent hex(history.bytes);
  hex.setDirections(&history.directions);
  hex.setColumns(30);
  const std::string command(100, 'c');
  const std::string answer(300, 'a');
  while (history.bytes.end() < 8 * quillet::ReceivedBytes::kChunk) {
    history.add(Side::Sent, command);
    history.add(Side::Received, answer);
    history.directions.dropBefore(history.bytes.begin());
    hex.follow();
  }
  ASSERT_GT(history.bytes.begin(), 0u);
  // Every row holds one side's bytes only, and the rows cover what is held in order; also when
  // they are counted again at another width.
  for (const Pos values : {10, 33}) {
    SCOPED_TRACE(values);
    hex.setColumns(int(3 * values));
    Pos next = hex.begin();
    for (Pos row = 0; row < hex.rowCount(); ++row) {
      const quillet::Span span = hex.row(row);
      ASSERT_EQ(span.begin, next) << row;
      ASSERT_LE(span.end - span.begin, 3 * values) << row;
      ASSERT_EQ(history.directions.sideAt(span.begin / 3),
                history.directions.sideAt(span.end / 3 - 1))
          << row;
      ASSERT_EQ(hex.rowOf(span.begin), row);
      next = span.end;
    }
    EXPECT_EQ(next, hex.end());
  }
}

}  // namespace
