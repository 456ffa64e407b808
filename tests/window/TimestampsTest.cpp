// Timestamps at the start of each received line, as a person turns them on in the View menu:
// each line shows when its first byte came, the toggle shows the lines held with or without
// their times, and the hex view stays as it was.
#include <QAction>
#include <QTime>

#include <string>
#include <utility>
#include <vector>

#include "app/view/ReceivedView.h"
#include "tests/support/Pty.h"
#include "tests/support/window/WindowFixture.h"

namespace quillet::test {
namespace {

class WindowTimestamps : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    window->setLineClock([this] { return now; });
    openPort(QString::fromStdString(pty.slavePath()));
  }
  // Sends `bytes` from the device at the clock's time `at`, as one data call: waits until the
  // hex view shows them.
  void receiveAt(QTime at, const std::string& bytes) {
    now = at;
    const qsizetype before = window->Mhexreceived->plainText().size();
    pty.send(bytes);
    ASSERT_TRUE(pumpUntil([&] {
      return window->Mhexreceived->plainText().size() ==
             before + 3 * static_cast<qsizetype>(bytes.size());
    }));
  }

  Pty pty;
  QTime now;
};

const QTime kFirst(9, 5, 7, 4);
const QTime kSecond(23, 59, 59, 999);

TEST_F(WindowTimestamps, EachLineShowsWhenItsFirstByteCame) {
  struct Case {
    const char* what;
    std::vector<std::pair<QTime, std::string>> calls;
    QString text;
  };
  const QString first = QStringLiteral("[09:05:07.004] ");
  const QString second = QStringLiteral("[23:59:59.999] ");
  const Case cases[] = {
      {"a line without an end", {{kFirst, "ready"}}, first + "ready"},
      {"a line split across calls keeps its first time",
       {{kFirst, "HEL"}, {kSecond, "LO\rX"}},
       first + "HELLO\n" + second + "X"},
      {"CR LF: the next line has the time of its own first byte",
       {{kFirst, "OK\r\n"}, {kSecond, "GO\r\n"}},
       first + "OK\n" + second + "GO\n"},
      {"CR LF split between the CR and the LF",
       {{kFirst, "OK\r"}, {kSecond, "\nGO"}},
       first + "OK\n" + second + "GO"},
      {"LF alone runs the line on", {{kFirst, "a\nb\n"}, {kSecond, "c\r"}}, first + "abc\n"},
      {"lines of one call share its time",
       {{kFirst, "1\r2\r\n3"}},
       first + "1\n" + first + "2\n" + first + "3"},
      {"an empty line between two CRs",
       {{kFirst, "a\r"}, {kSecond, "\rb"}},
       first + "a\n" + second + "\n" + second + "b"},
  };
  trigger(window->mviewtimes);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    click(window->bclearreceived);
    for (const auto& [at, bytes] : c.calls) {
      receiveAt(at, bytes);
    }
    EXPECT_EQ(window->Mreceived->plainText(), c.text);
  }
}

TEST_F(WindowTimestamps, TheToggleShowsTheLinesHeldWithOrWithoutTimesAndLeavesHexAlone) {
  EXPECT_FALSE(window->mviewtimes->isChecked());
  // A line that fills all but ten columns: one row alone, two behind its stamp.
  const std::string longLine(static_cast<std::size_t>(window->Mreceived->columnCount() - 10), 'x');
  receiveAt(kFirst, "OK\r\n");
  receiveAt(kSecond, longLine + "\r\n");
  const QString plain = QString::fromStdString("OK\n" + longLine + "\n");
  const QString hex = window->Mhexreceived->plainText();
  ASSERT_EQ(window->Mreceived->plainText(), plain);
  EXPECT_EQ(window->Mreceived->rowCount(), 3);

  trigger(window->mviewtimes);
  EXPECT_EQ(window->Mreceived->plainText(),
            "[09:05:07.004] OK\n[23:59:59.999] " + QString::fromStdString(longLine) + "\n");
  EXPECT_EQ(window->Mreceived->rowCount(), 4);
  EXPECT_EQ(window->Mreceived->rowText(1),
            "[23:59:59.999] " + QString::fromStdString(longLine.substr(0, longLine.size() - 5)));
  EXPECT_EQ(window->Mhexreceived->plainText(), hex);

  trigger(window->mviewtimes);
  EXPECT_EQ(window->Mreceived->plainText(), plain);
  EXPECT_EQ(window->Mreceived->rowCount(), 3);
}

}  // namespace
}  // namespace quillet::test
