// What the window shows of the port: received bytes in both views, the status events, and the
// window's teardown with the port still open.
#include <QAction>
#include <QDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStatusBar>

#include <thread>

#include "app/view/ReceivedView.h"
#include "tests/support/Pty.h"
#include "tests/support/window/WindowFixture.h"

namespace quillet::test {
namespace {

using WindowDisplay = WindowTest;

// Each case goes through one open port, so the views must be emptied between cases and the
// expected strings hold only that case's bytes.
TEST_F(WindowDisplay, ReceivedBytesShowInBothViews) {
  struct Case {
    const char* what;
    std::string bytes;
    QString text;
    QString hex;
  };
  // CR makes the line break and LF adds nothing to the text: "Hi\r\n" gives "Hi" and one break,
  // while "ab\ncd\n" runs on as "abcd". The hex view spends three characters on each byte, two
  // digits and a space.
  const Case cases[] = {
      {"CR LF ends one line", "Hi\r\n", "Hi\n", "48 69 0D 0A "},
      {"LF alone runs lines on", "ab\ncd\n", "abcd", "61 62 0A 63 64 0A "},
      {"two CRs give two breaks", "a\r\rb", "a\n\nb", "61 0D 0D 62 "},
      {"NUL, TAB and ESC only in hex", std::string("\0\t\x1b", 3), "", "00 09 1B "},
      {"UTF-8 by default",
       "21\xC2\xB0"
       "C",
       QString::fromUtf8("21\xC2\xB0"
                         "C"),
       "32 31 C2 B0 43 "},
  };
  Pty pty;
  openPort(QString::fromStdString(pty.slavePath()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    click(window->bclearreceived);
    pty.send(c.bytes);
    // The wait watches the hex view because every byte shows there. The text view can stay empty,
    // as it does for NUL, TAB and ESC.
    ASSERT_TRUE(
        pumpUntil([&] { return window->Mhexreceived->plainText().size() == c.hex.size(); }));
    EXPECT_EQ(window->Mreceived->plainText(), c.text);
    EXPECT_EQ(window->Mhexreceived->plainText(), c.hex);
  }
}

TEST_F(WindowDisplay, TheViewMenuShowsControlBytesAsSymbolsOnRequest) {
  Pty pty;
  openPort(QString::fromStdString(pty.slavePath()));
  // The explicit length keeps the NUL, which would otherwise end the string. Seven bytes make the
  // 21 hex characters awaited below.
  pty.send(std::string("a\tb\n\0\x7f\r", 7));
  ASSERT_TRUE(pumpUntil([&] { return window->Mhexreceived->plainText().size() == 21; }));
  EXPECT_EQ(window->Mreceived->plainText(), QString::fromUtf8("ab\x7f\n"));
  // The bytes arrived before the switch, yet their symbols appear, so the view has to keep what it
  // received and not just the text it showed.
  trigger(window->mviewcontrols);
  // TAB, LF, NUL and DEL as their symbols; CR still ends the line.
  EXPECT_EQ(window->Mreceived->plainText(), QString::fromUtf8("a\u2409b\u240A\u2400\u2421\n"));
  trigger(window->mviewcontrols);
  EXPECT_EQ(window->Mreceived->plainText(), QString::fromUtf8("ab\x7f\n"));
}

TEST_F(WindowDisplay, FindSelectsEachPlaceInTurnAndSaysWhenThereIsNone) {
  Pty pty;
  openPort(QString::fromStdString(pty.slavePath()));
  pty.send(std::string("OK\r\nERROR\0\r\nOK\r\n", 16));
  ASSERT_TRUE(pumpUntil([&] { return window->Mhexreceived->plainText().size() == 48; }));
  // Runs one search through the menu: the answerer fills in the dialog and accepts it, and the
  // result is whatever the view then has selected, which after a miss is the earlier selection.
  const auto find = [&](const QString& wanted) {
    DialogAnswerer answerer([&](QDialog* dialog) {
      auto* input = qobject_cast<QInputDialog*>(dialog);
      ASSERT_NE(input, nullptr);
      input->setTextValue(wanted);
      dialog->accept();
    });
    trigger(window->mfind);
    return window->Mreceived->selectedText();
  };
  EXPECT_EQ(find("OK"), "OK");
  // The second OK, past the NUL that does not show, and round to the first again.
  window->Mreceived->find("OK");
  EXPECT_EQ(window->Mreceived->selectedText(), "OK");
  // The text shown is OK, ERROR and OK on three lines, so this match runs from the R at offset 7
  // across the break to the O at offset 9.
  EXPECT_EQ(find("R\nO"), "R\nO");
  const QString bar = statusText();
  EXPECT_EQ(find("NOPE"), "R\nO");
  EXPECT_EQ(statusText(), "Not found in the received text: NOPE");
  EXPECT_NE(bar, statusText());
}

TEST_F(WindowDisplay, TheViewMenuShowsTheTextOneCharacterPerByteAndBack) {
  Pty pty;
  openPort(QString::fromStdString(pty.slavePath()));
  // The literal is split so that the C is not read as another digit of \xB0. The lone FF is not
  // valid UTF-8 and shows as the replacement character U+FFFD.
  pty.send(
      "21\xC2\xB0"
      "C \xFF");
  ASSERT_TRUE(pumpUntil([&] { return window->Mhexreceived->plainText().size() == 21; }));
  EXPECT_EQ(window->Mreceived->plainText(), QString::fromUtf8("21\xC2\xB0"
                                                              "C \xEF\xBF\xBD"));
  trigger(window->mviewbytes);
  // One character per byte turns C2 B0 into two characters and FF into U+00FF, seven in all for
  // the seven bytes.
  EXPECT_EQ(window->Mreceived->plainText(), QString::fromLatin1("21\xC2\xB0"
                                                                "C \xFF"));
  trigger(window->mviewutf8);
  EXPECT_EQ(window->Mreceived->plainText(), QString::fromUtf8("21\xC2\xB0"
                                                              "C \xEF\xBF\xBD"));
  EXPECT_TRUE(window->mviewutf8->isChecked());
}

TEST_F(WindowDisplay, OnlyThePortsOwnEventsShow) {
  const QString log = QStringLiteral("earlier line");
  window->Mstatus->setPlainText(log);
  window->StatusBar->showMessage(QStringLiteral("earlier"));
  // The events are handed straight to the handler without a port, so the state is set by hand. RTS
  // stays off, which lets a wrong change in either direction show.
  OpenPort = true;
  DTRSet = true;
  quillet::setIndicator(window->EDTRstatus, true);
  // HR_CanRead comes on the reader thread: the handler must touch nothing there.
  std::thread reader([&] { window->SerialStatus(nullptr, HR_CanRead, ""); });
  reader.join();
  // HR_CanRead comes again, this time on the window's own thread, and must be ignored there too.
  for (const THookSerialReason reason : {HR_CanRead, HR_CanWrite, HR_ReadCount, HR_WriteCount}) {
    window->SerialStatus(nullptr, reason, "4");
  }
  EXPECT_EQ(window->Mstatus->toPlainText(), log);
  EXPECT_EQ(statusText(), "earlier");
  EXPECT_TRUE(OpenPort && DTRSet);
  EXPECT_FALSE(RTSSet);
  EXPECT_EQ(painted(window->EDTRstatus), red());
  EXPECT_EQ(painted(window->eRTSstatus), grey());

  window->SerialStatus(nullptr, HR_Wait, "25");
  EXPECT_EQ(statusText(), "Wait : 25");
  EXPECT_EQ(logLines(), QStringList({log, "Wait : 25"}));
  EXPECT_TRUE(OpenPort && DTRSet);
  EXPECT_EQ(painted(window->EDTRstatus), red());

  // A close resets all three flags together, and the connect event below sets them again, RTS
  // included, though it was off before.
  window->SerialStatus(nullptr, HR_SerialClose, "COM9");
  EXPECT_EQ(statusText(), "Port COM9 closed");
  EXPECT_FALSE(OpenPort || DTRSet || RTSSet);
  EXPECT_EQ(painted(window->EDTRstatus), grey());
  window->SerialStatus(nullptr, HR_Connect, "COM9");
  EXPECT_EQ(logLines().last(), "Port COM9 opened");
  EXPECT_TRUE(OpenPort && DTRSet && RTSSet);
  EXPECT_EQ(painted(window->EDTRstatus), red());
  EXPECT_EQ(painted(window->eRTSstatus), red());
  // No port was really opened, so the flag left by the connect event is put back before the window
  // is torn down.
  OpenPort = false;
}

TEST_F(WindowDisplay, DataAfterTheLoopbackRoundTripShowsInBothViews) {
  openPort(QStringLiteral("loop://"));
  window->Esend->setText(QStringLiteral("AT"));
  click(window->bsendcr);
  ASSERT_TRUE(pumpUntil([&] { return window->Mhexreceived->plainText() == "41 54 0D 0A "; }));
  EXPECT_EQ(window->Mreceived->plainText(), "AT\n");
}

TEST_F(WindowDisplay, TeardownWithThePortOpenLogsTheCloseWhileTheControlsExist) {
  openPort(QStringLiteral("loop://"));
  // The controls are fetched beforehand because reset() empties the pointer before it deletes the
  // window, so the handler below could not reach them through it.
  QPlainTextEdit* log = window->Mstatus;
  QStatusBar* bar = window->StatusBar;
  QString logAtClose;
  QString barAtClose;
  // The texts are copied while the port object is being destroyed. Reading them there needs the
  // log and the status bar to outlive the port.
  QObject::connect(window->Serial, &QObject::destroyed, [&] {
    logAtClose = log->toPlainText();
    barAtClose = bar->currentMessage();
  });
  window.reset();
  EXPECT_TRUE(logAtClose.endsWith("Port loop:// closed")) << logAtClose.toStdString();
  EXPECT_EQ(barAtClose, "Port loop:// closed");
  EXPECT_EQ(FMquillet, nullptr);
}

}  // namespace
}  // namespace quillet::test
