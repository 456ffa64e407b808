// What the window shows of the port: received bytes in both views, the status events, and the
// window's teardown with the port still open.
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStatusBar>

#include <thread>

#include "app/ReceivedView.h"
#include "tests/support/Pty.h"
#include "tests/support/window/ShownBytes.h"
#include "tests/support/window/WindowFixture.h"

namespace quillet::test {
namespace {

using WindowDisplay = WindowTest;

TEST_F(WindowDisplay, ReceivedBytesShowInBothViews) {
  Pty pty;
  openPort(QString::fromStdString(pty.slavePath()));
  for (const ShownExample& c : shownExamples()) {
    SCOPED_TRACE(c.what);
    click(window->bclearreceived);
    pty.send(c.bytes);
    ASSERT_TRUE(
        pumpUntil([&] { return window->Mhexreceived->plainText().size() == c.hex.size(); }));
    EXPECT_EQ(window->Mreceived->plainText(), c.text);
    EXPECT_EQ(window->Mhexreceived->plainText(), c.hex);
  }
}

TEST_F(WindowDisplay, OnlyThePortsOwnEventsShow) {
  const QString log = QStringLiteral("earlier line");
  window->Mstatus->setPlainText(log);
  window->StatusBar->showMessage(QStringLiteral("earlier"));
  OpenPort = true;
  DTRSet = true;
  quillet::setIndicator(window->EDTRstatus, true);
  // HR_CanRead comes on the reader thread: the handler must touch nothing there.
  std::thread reader([&] { window->SerialStatus(nullptr, HR_CanRead, ""); });
  reader.join();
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

  window->SerialStatus(nullptr, HR_SerialClose, "COM9");
  EXPECT_EQ(statusText(), "Port COM9 closed");
  EXPECT_FALSE(OpenPort || DTRSet || RTSSet);
  EXPECT_EQ(painted(window->EDTRstatus), grey());
  window->SerialStatus(nullptr, HR_Connect, "COM9");
  EXPECT_EQ(logLines().last(), "Port COM9 opened");
  EXPECT_TRUE(OpenPort && DTRSet && RTSSet);
  EXPECT_EQ(painted(window->EDTRstatus), red());
  EXPECT_EQ(painted(window->eRTSstatus), red());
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
  QPlainTextEdit* log = window->Mstatus;
  QStatusBar* bar = window->StatusBar;
  QString logAtClose;
  QString barAtClose;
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
