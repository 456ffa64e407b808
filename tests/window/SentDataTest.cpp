// What we send shown beside what the device answers, as a person turns it on in the View menu:
// the test plays a device on a pty that answers each command, and reads both views, the
// selection, the clipboard and the log. Off, which it is at the start, nothing sent shows.
#include <QAction>
#include <QClipboard>
#include <QFile>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTime>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/tool/RememberedSettings.h"
#include "app/view/ReceivedView.h"
#include "tests/support/Pty.h"
#include "tests/support/window/WindowFixture.h"

namespace quillet::test {
namespace {

class WindowSentData : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    window->setLineClock([this] { return now; });
    // Bytes typed as hex digits go out exactly, CR and LF among them.
    trigger(window->mhexinput);
    openPort(QString::fromStdString(pty.slavePath()));
  }

  // One side's turn: what the device sends (`sent` false) or what we send through the send edit
  // at the clock's time `at`; waits until the device has it, or the hex view shows it.
  struct Turn {
    bool sent;
    std::string bytes;
    QTime at = QTime(10, 0, 0, 0);
  };
  void play(const Turn& turn) {
    now = turn.at;
    if (turn.sent) {
      window->Esend->setText(hexOf(turn.bytes));
      click(window->BSend);
      ASSERT_EQ(pty.receive(turn.bytes.size()), turn.bytes);
      return;
    }
    const qsizetype before = window->Mhexreceived->plainText().size();
    pty.send(turn.bytes);
    ASSERT_TRUE(pumpUntil([&] {
      return window->Mhexreceived->plainText().size() >=
             before + 3 * static_cast<qsizetype>(turn.bytes.size());
    }));
  }
  void play(const std::vector<Turn>& turns) {
    for (const Turn& turn : turns) {
      play(turn);
    }
  }
  static QString hexOf(const std::string& bytes) {
    QStringList values;
    for (const char byte : bytes) {
      values.append(QStringLiteral("%1").arg(static_cast<unsigned char>(byte), 2, 16, QChar(u'0')));
    }
    return values.join(u' ');
  }
  static QStringList rows(const ReceivedView* view) {
    QStringList shown;
    for (qint64 row = 0; row < view->rowCount(); ++row) {
      shown.append(view->rowText(row));
    }
    return shown;
  }

  Pty pty;
  QTime now;
};

TEST_F(WindowSentData, OffAtTheStartWhatIsSentStaysOutOfTheViewsAndTheCounterOfReceived) {
  EXPECT_FALSE(window->mviewsent->isChecked());
  EXPECT_TRUE(window->mviewsent->isCheckable());
  play({{true, "AT\r"}, {false, "OK\r\n"}});
  EXPECT_EQ(window->Mreceived->plainText(), "OK\n");
  EXPECT_EQ(window->Mhexreceived->plainText(), "4F 4B 0D 0A ");

  // On, then off again: only what went while it was on joins the views, and stays.
  trigger(window->mviewsent);
  play({{true, "ATI\r"}, {false, "Q\r\n"}});
  trigger(window->mviewsent);
  play({{true, "AT\r"}, {false, "OK\r\n"}});
  EXPECT_EQ(window->Mreceived->plainText(), "OK\nATI\nQ\nOK\n");
  EXPECT_TRUE(pumpUntil([&] {
    return window->lcounters->text().startsWith("Received 11 B  Sent 10 B");
  })) << window->lcounters->text().toStdString();
}

TEST_F(WindowSentData, EachSideShowsInTheOrderItWentAndNeverSharesARowWithTheOther) {
  struct Case {
    const char* what;
    std::vector<Turn> turns;
    QStringList textRows;
    QStringList hexRows;
  };
  const Case cases[] = {
      {"a command and its answer",
       {{true, "AT\r"}, {false, "OK\r\n"}},
       {"AT", "OK", ""},
       {"41 54 0D ", "4F 4B 0D 0A "}},
      {"the answer ends with CR LF: the next command takes the LF's row, no empty row between",
       {{true, "AT"}, {false, "OK\r\n"}, {true, "ATI"}},
       {"AT", "OK", "ATI"},
       {"41 54 ", "4F 4B 0D 0A ", "41 54 49 "}},
      {"a line that the other side interrupts goes on in a row of its own",
       {{false, "abc"}, {true, "x"}, {false, "def\r"}},
       {"abc", "x", "def", ""},
       {"61 62 63 ", "78 ", "64 65 66 0D "}},
      {"a device that ends its lines with LF alone",
       {{false, "abc\n"}, {true, "x\n"}, {false, "y"}},
       {"abc", "x", "y"},
       {"61 62 63 0A ", "78 0A ", "79 "}},
  };
  trigger(window->mviewsent);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    click(window->bclearreceived);
    play(c.turns);
    EXPECT_EQ(rows(window->Mreceived), c.textRows);
    EXPECT_EQ(rows(window->Mhexreceived), c.hexRows);
    EXPECT_EQ(window->Mhexreceived->plainText(), c.hexRows.join(QString()));
  }
}

// The send goes while the device holds our output off (XOFF) and answers meanwhile: what the
// port took only after the answer shows after it.
TEST_F(WindowSentData, WhatTheDeviceHoldsOffShowsWhenThePortTakesItAfterWhatCameMeanwhile) {
  trigger(window->mviewsent);
  trigger(window->mhexinput);
  window->Serial->SetFlowControl(fcXonXoff);
  pty.send(std::string(1, 0x13));
  pumpFor(50);
  const std::string held(20'000, 'x');
  std::string got;
  std::thread device([&] { got = pty.receive(held.size(), 5000); });
  QTimer::singleShot(150, [&] { pty.send("busy\r\n"); });
  QTimer::singleShot(400, [&] { pty.send(std::string(1, 0x11)); });
  window->Esend->setText(QString::fromStdString(held));
  click(window->BSend);
  device.join();
  ASSERT_EQ(got, held);
  const QString text = window->Mreceived->plainText();
  const qsizetype busy = text.indexOf(QStringLiteral("busy\n"));
  ASSERT_GE(busy, 0) << text.left(80).toStdString();
  const QString before = text.left(busy);
  const QString after = text.mid(busy + 5);
  // Whatever the line took before it stopped, then the answer, then the rest.
  EXPECT_TRUE(before.isEmpty() || before == QString(before.size() - 1, u'x') + u'\n');
  EXPECT_FALSE(after.isEmpty());
  EXPECT_EQ(after, QString(after.size(), u'x'));
  EXPECT_EQ(static_cast<std::size_t>(before.count(u'x') + after.size()), held.size());
}

TEST_F(WindowSentData, WithTimestampsEachSidesLineShowsWhenItWentOrCame) {
  trigger(window->mviewsent);
  trigger(window->mviewtimes);
  play({{true, "AT\r", QTime(9, 0, 0, 1)},
        {false, "OK\r\nab", QTime(9, 0, 0, 20)},
        {true, "x", QTime(9, 0, 1, 500)},
        {false, "c\r", QTime(9, 0, 2, 0)}});
  EXPECT_EQ(rows(window->Mreceived),
            QStringList({"[09:00:00.001] AT", "[09:00:00.020] OK", "[09:00:00.020] ab",
                         "[09:00:01.500] x", "[09:00:02.000] c", ""}));
  // As copied: each line with its time, the turn that broke a line as a line break.
  EXPECT_EQ(window->Mreceived->plainText(),
            "[09:00:00.001] AT\n[09:00:00.020] OK\n[09:00:00.020] ab\n[09:00:01.500] x\n"
            "[09:00:02.000] c\n");
}

// The cells of a row's columns [from, to) hold ink of `colour`: the pixels where a glyph covers
// them whole.
bool inkOf(ReceivedView* view, int row, int from, int to, const QColor& colour) {
  const QImage image = view->viewport()->grab().toImage();
  const double cell = QFontMetricsF(view->font()).horizontalAdvance(u'0');
  const int height = std::max(1, QFontMetrics(view->font()).lineSpacing());
  constexpr int kMargin = 4;
  for (int y = kMargin + row * height; y < kMargin + (row + 1) * height; ++y) {
    for (int x = kMargin + int(from * cell); x < kMargin + int(to * cell); ++x) {
      if (image
              .pixelColor(x * image.width() / view->viewport()->width(),
                          y * image.height() / view->viewport()->height())
              .rgb() == colour.rgb()) {
        return true;
      }
    }
  }
  return false;
}

TEST_F(WindowSentData, BothViewsDrawWhatWasSentInItsOwnColourOnLightAndDarkPalettes) {
  trigger(window->mviewsent);
  // "AT" then "OK": the row of each in both views, "AT" and 41 54 in the sent colour only.
  play({{true, "AT\r"}, {false, "OK"}});
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    QPalette palette = window->palette();
    palette.setColor(QPalette::Base, dark ? QColor(0x20, 0x20, 0x20) : QColor(Qt::white));
    palette.setColor(QPalette::Text, dark ? QColor(0xE0, 0xE0, 0xE0) : QColor(Qt::black));
    for (ReceivedView* view : {window->Mreceived, window->Mhexreceived}) {
      view->setPalette(palette);
    }
    const QColor sent = ReceivedView::sentColour(palette);
    const QColor text = palette.color(QPalette::Text);
    EXPECT_NE(sent.rgb(), text.rgb());
    for (ReceivedView* view : {window->Mreceived, window->Mhexreceived}) {
      SCOPED_TRACE(view->objectName().toStdString());
      const int columns = view == window->Mreceived ? 2 : 5;
      EXPECT_TRUE(inkOf(view, 0, 0, columns, sent));
      EXPECT_FALSE(inkOf(view, 0, 0, columns, text));
      EXPECT_TRUE(inkOf(view, 1, 0, columns, text));
      EXPECT_FALSE(inkOf(view, 1, 0, columns, sent));
    }
  }
}

TEST_F(WindowSentData, FindAndCopyTakeBothSidesAsShown) {
  trigger(window->mviewsent);
  play({{false, "ready"}, {true, "AT+GO\r"}, {false, "GO\r\n"}});
  ASSERT_TRUE(window->Mreceived->find(QStringLiteral("GO")));
  EXPECT_EQ(window->Mreceived->selectedText(), "GO");
  ASSERT_TRUE(window->Mreceived->find(QStringLiteral("GO")));
  ASSERT_TRUE(window->Mreceived->find(QStringLiteral("AT+")));
  EXPECT_EQ(window->Mreceived->selectedText(), "AT+");
  window->Mreceived->selectAll();
  window->Mreceived->copy();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "ready\nAT+GO\nGO\n");
  EXPECT_EQ(window->Mreceived->plainText(), "ready\nAT+GO\nGO\n");
}

TEST_F(WindowSentData, TheLogMarksEachLineWithItsSideWhileSentDataIsShown) {
  QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("talk.log"));
  {
    DialogAnswerer answerer(choosingFile(path));
    trigger(window->mlogstart);
  }
  play({{true, "AT\r"}, {false, "raw\r\n"}});
  trigger(window->mviewsent);
  play({{true, "AT\r"}, {false, "OK\r\nab"}, {true, "x"}, {false, "c\r"}});
  trigger(window->mviewtimes);
  play({{true, "ATI\r", QTime(9, 0, 0, 5)}, {false, "Q\r\n", QTime(9, 0, 1, 0)}});
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(),
            "raw\r\n"
            "> AT\r< OK\r\n< ab\r\n> x\r\n< c\r"
            "> [09:00:00.005] ATI\r< [09:00:01.000] Q\r\n");
}

TEST(SentDataChoice, IsRememberedForTheNextRun) {
  QTemporaryDir folder;
  RememberedSettings settings(folder.filePath(QStringLiteral("Quillet.conf")));
  {
    TFMquillet first;
    first.RememberIn(&settings);
    first.mviewsent->setChecked(true);
  }
  TFMquillet next;
  RememberedSettings again(folder.filePath(QStringLiteral("Quillet.conf")));
  next.RememberIn(&again);
  EXPECT_TRUE(next.mviewsent->isChecked());
}

}  // namespace
}  // namespace quillet::test
