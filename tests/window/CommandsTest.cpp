// The port and line commands, clicked on the real controls, against a pseudo-terminal that plays
// the device and against the built-in loopback port; the message boxes they raise, and what
// those leave behind.
#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTextBrowser>
#include <QTimer>

#include <fstream>
#include <functional>

#include "app/view/ReceivedView.h"
#include "component/SetupDialog.h"
#include "tests/support/BedPorts.h"
#include "tests/support/Pty.h"
#include "tests/support/window/WindowFixture.h"

namespace quillet::test {
namespace {

const QString kLoop = QStringLiteral("loop://");

QString ptyName(const Pty& pty) {
  return QString::fromStdString(pty.slavePath());
}

using WindowCommands = WindowTest;

TEST_F(WindowCommands, TheSendButtonsPutTheTypedBytesOnTheWire) {
  Pty pty;
  openPort(ptyName(pty));
  window->Esend->setText(QStringLiteral("AT"));
  click(window->bsendcr);
  EXPECT_EQ(pty.receive(4), "\x41\x54\x0D\x0A");
  click(window->BSend);
  EXPECT_EQ(pty.receive(2), "AT");
  EXPECT_EQ(window->Esend->text(), "AT");
  // An empty edit sends nothing at all, not even CR LF: the next byte on the wire is the Z.
  window->Esend->clear();
  click(window->BSend);
  click(window->bsendcr);
  window->Esend->setText(QStringLiteral("Z"));
  click(window->BSend);
  EXPECT_EQ(pty.receive(1), "Z");
}

TEST_F(WindowCommands, OpenLogsTheDevicePath) {
  Pty pty;
  const QString path = ptyName(pty);
  openPort(path);
  EXPECT_EQ(logLines(), QStringList({"Open port requested " + path, "Port " + path + " opened"}));
  EXPECT_EQ(statusText(), "Port " + path + " opened");
  EXPECT_TRUE(OpenPort && DTRSet && RTSSet);
  EXPECT_TRUE(window->Tstatus->isActive());
  EXPECT_EQ(painted(window->EDTRstatus), red());
  EXPECT_EQ(painted(window->eRTSstatus), red());

  // Open port on an open port does nothing.
  click(window->BOpen);
  EXPECT_EQ(logLines().size(), 2);
}

TEST_F(WindowCommands, CloseLeavesTheWindowAsAClosedPortShowsIt) {
  Pty pty;
  const QString path = ptyName(pty);
  openPort(path);
  click(window->BClose);
  EXPECT_EQ(logLines().last(), "Port " + path + " closed");
  EXPECT_EQ(statusText(), "Port " + path + " closed");
  EXPECT_FALSE(OpenPort || DTRSet || RTSSet);
  EXPECT_FALSE(window->Serial->Active());
  EXPECT_FALSE(window->Tstatus->isActive());
  EXPECT_TRUE(window->Eselectcomport->text().isEmpty());
  EXPECT_EQ(window->Serial->Device(), "");
  for (QLineEdit* indicator : {window->EDTRstatus, window->eDSRstatus, window->eRTSstatus,
                               window->eCTSstatus, window->eRIstatus, window->ecarrierstatus}) {
    EXPECT_EQ(painted(indicator), grey()) << indicator->objectName().toStdString();
  }
}

TEST_F(WindowCommands, AFailedOpenShowsTheErrorOfAClosedWindow) {
  Pty busy;
  TBlockSerial holder;
  holder.Connect(busy.slavePath());
  ASSERT_NE(holder.Handle(), quillet::os::InvalidHandle);
  const std::string notATerminal = testing::TempDir() + "quillet-not-a-terminal";
  std::ofstream(notATerminal) << "text";
  const std::string names[] = {
      "", "/dev/quillet-no-such-port", notATerminal, "/dev/tty", "/dev/console", busy.slavePath()};
  // The status bar says no more what the last port did.
  openPort(kLoop);
  click(window->BClose);
  for (const std::string& name : names) {
    SCOPED_TRACE("port name \"" + name + "\"");
    DialogAnswerer answerer;
    window->Eselectcomport->setText(QString::fromStdString(name));
    click(window->BOpen);
    ASSERT_EQ(answerer.answered().size(), 1u);
    EXPECT_EQ(answerer.answered()[0].title, "Quillet");
    // The first line; the OS's reason follows on the second.
    EXPECT_EQ(
        answerer.answered()[0].text.section(u'\n', 0, 0),
        QString::fromStdString("Could not open device " + window->Serial->Brindle()->Device()));
    EXPECT_FALSE(OpenPort);
    EXPECT_FALSE(window->Serial->Active());
    EXPECT_FALSE(window->Tstatus->isActive());
    EXPECT_EQ(painted(window->EDTRstatus), grey());
    EXPECT_EQ(painted(window->eRTSstatus), grey());
    // The log and the status bar keep the failure, with its reason, once the dialog is gone.
    const QString failure =
        QString(answerer.answered()[0].text).replace(u'\n', QStringLiteral(": "));
    EXPECT_EQ(logLines().mid(logLines().size() - 2),
              QStringList({QString::fromStdString("Open port requested " + name), failure}));
    EXPECT_EQ(statusText(), failure);
    if (name.starts_with("/dev/tty") || name == "/dev/console") {
      EXPECT_TRUE(failure.contains("not a serial line: a terminal of this machine"))
          << failure.toStdString();
    }
  }
  // The window is usable again: the next Open port opens.
  openPort(kLoop);
  std::remove(notATerminal.c_str());
}

TEST_F(WindowCommands, TogglesFlipWhatTheWindowAskedForUntilTheNextActivation) {
  // With the port closed they change nothing.
  click(window->BDTRtoggle);
  click(window->bRTStoggle);
  EXPECT_FALSE(DTRSet || RTSSet);
  EXPECT_EQ(painted(window->EDTRstatus), grey());
  EXPECT_EQ(painted(window->eRTSstatus), grey());

  openPort(kLoop);
  struct Toggle {
    QPushButton* button;
    bool& flag;
    QLineEdit* indicator;
  };
  const Toggle toggles[] = {{window->BDTRtoggle, DTRSet, window->EDTRstatus},
                            {window->bRTStoggle, RTSSet, window->eRTSstatus}};
  for (const Toggle& toggle : toggles) {
    SCOPED_TRACE(toggle.button->objectName().toStdString());
    click(toggle.button);  // the connect event had set the flag: the first click turns it off
    EXPECT_FALSE(toggle.flag);
    EXPECT_EQ(painted(toggle.indicator), grey());
    click(toggle.button);
    EXPECT_TRUE(toggle.flag);
    EXPECT_EQ(painted(toggle.indicator), red());
  }

  // The setup dialog takes the active role and gives it back: the flags restart, the
  // indicators stay.
  {
    TComSetupFrm other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(pumpUntil([&] { return other.isActiveWindow(); }));
  }
  reactivate();
  for (const Toggle& toggle : toggles) {
    SCOPED_TRACE(toggle.button->objectName().toStdString());
    EXPECT_FALSE(toggle.flag);
    EXPECT_EQ(painted(toggle.indicator), red());
    click(toggle.button);  // asks for on again
    EXPECT_TRUE(toggle.flag);
    EXPECT_EQ(painted(toggle.indicator), red());
    click(toggle.button);
    EXPECT_EQ(painted(toggle.indicator), grey());
  }
}

TEST_F(WindowCommands, TheTimerShowsTheLoopbackLines) {
  const LoopedPort loop;
  openPort(QString::fromStdString(loop.name()));
  const auto colours = [&] {
    return std::vector<QColor>{painted(window->eDSRstatus), painted(window->eCTSstatus),
                               painted(window->eRIstatus), painted(window->ecarrierstatus)};
  };
  const auto carrier = [&](bool dtr) { return loop.carrier(dtr) ? red() : grey(); };
  // Open turns DTR and RTS on; the loopback wires DTR to DSR (and CD), RTS to CTS; RI stays off.
  EXPECT_TRUE(pumpUntil([&] {
    return colours() == std::vector{red(), red(), grey(), carrier(true)};
  }));
  click(window->BDTRtoggle);
  EXPECT_TRUE(pumpUntil([&] {
    return colours() == std::vector{grey(), red(), grey(), carrier(false)};
  }));
  click(window->bRTStoggle);
  EXPECT_TRUE(pumpUntil([&] {
    return colours() == std::vector{grey(), grey(), grey(), carrier(false)};
  }));
  click(window->BDTRtoggle);
  EXPECT_TRUE(pumpUntil([&] {
    return colours() == std::vector{red(), grey(), grey(), carrier(true)};
  }));
}

// Answers the setup dialog with `port` in its port box, through OK or Cancel.
std::function<void(QDialog*)> setupAnswer(const QString& port, bool confirm) {
  return [port, confirm](QDialog* dialog) {
    auto* setup = qobject_cast<TComSetupFrm*>(dialog);
    ASSERT_NE(setup, nullptr);
    setup->ComComboBox1->setEditText(port);
    click(confirm ? setup->Button1 : setup->Button2);
  };
}

TEST_F(WindowCommands, PortSettingsConfirmedWhileOpenClosesThePort) {
  openPort(kLoop);
  window->Esend->setText(QStringLiteral("hi"));
  click(window->BSend);
  ASSERT_TRUE(pumpUntil([&] { return window->Mreceived->plainText() == "hi"; }));
  {
    DialogAnswerer answerer(setupAnswer(kLoop, true));
    click(window->BPortSettings);
    ASSERT_EQ(answerer.answered().size(), 1u);
  }
  const QStringList log = logLines();
  ASSERT_GE(log.size(), 2);
  EXPECT_EQ(log.mid(log.size() - 2), QStringList({"Port loop:// closed", "Port selected loop://"}));
  EXPECT_FALSE(OpenPort);
  EXPECT_FALSE(window->Serial->Active());
  EXPECT_EQ(window->Eselectcomport->text(), kLoop);
  for (QLineEdit* indicator : {window->EDTRstatus, window->eDSRstatus, window->eRTSstatus,
                               window->eCTSstatus, window->eRIstatus, window->ecarrierstatus}) {
    EXPECT_EQ(painted(indicator), grey()) << indicator->objectName().toStdString();
  }
  // The window takes the active role back from the dialog and empties both views.
  EXPECT_FALSE(window->Mreceived->plainText().isEmpty());
  reactivate();
  EXPECT_TRUE(window->Mreceived->plainText().isEmpty());
  EXPECT_TRUE(window->Mhexreceived->plainText().isEmpty());
  // Open port must be pressed again.
  openPort(window->Eselectcomport->text());
}

TEST_F(WindowCommands, PortSettingsCancelledWhileOpenLeavesTheIndicatorsShowingTheLines) {
  openPort(kLoop);
  ASSERT_TRUE(pumpUntil([&] { return painted(window->eDSRstatus) == red(); }));
  {
    DialogAnswerer answerer(setupAnswer(QStringLiteral("/dev/ttyS9"), false));
    click(window->BPortSettings);
    ASSERT_EQ(answerer.answered().size(), 1u);
  }
  EXPECT_EQ(logLines().last(), "Port selected loop://");
  EXPECT_TRUE(OpenPort);
  EXPECT_TRUE(window->Serial->Active());
  EXPECT_EQ(window->Eselectcomport->text(), kLoop);
  // The indicators show the lines as they still are: DTR and RTS on, and on the loopback DSR,
  // CTS and CD with them.
  for (QLineEdit* indicator : {window->EDTRstatus, window->eRTSstatus, window->eDSRstatus,
                               window->eCTSstatus, window->ecarrierstatus}) {
    EXPECT_EQ(painted(indicator), red()) << indicator->objectName().toStdString();
  }
  EXPECT_EQ(painted(window->eRIstatus), grey());
  // A line turned off before stays off in its indicator. The dialog forgot what DTR was asked
  // for: the first toggle asks for on again.
  click(window->BDTRtoggle);
  click(window->BDTRtoggle);
  ASSERT_TRUE(pumpUntil([&] { return painted(window->eDSRstatus) == grey(); }));
  {
    DialogAnswerer answerer(setupAnswer(kLoop, false));
    click(window->BPortSettings);
    ASSERT_EQ(answerer.answered().size(), 1u);
  }
  EXPECT_EQ(painted(window->EDTRstatus), grey());
  EXPECT_EQ(painted(window->eDSRstatus), grey());
  EXPECT_EQ(painted(window->eRTSstatus), red());
  EXPECT_EQ(painted(window->eCTSstatus), red());
}

TEST_F(WindowCommands, TheClearButtonsEmptyTheirViewsOpenOrNot) {
  struct Case {
    QPushButton* button;
    bool text;
    bool hex;
    bool log;
  };
  const Case cases[] = {{window->BClearMemo, true, false, false},
                        {window->bclearreceived, true, true, false},
                        {window->Bclearstatus, false, false, true}};
  for (const bool open : {false, true}) {
    if (open) {
      openPort(kLoop);
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(c.button->objectName().toStdString() + (open ? " open" : " closed"));
      window->Mreceived->appendBytes("ab");
      window->Mhexreceived->appendBytes("ab");
      window->Mstatus->appendPlainText(QStringLiteral("line"));
      window->StatusBar->showMessage(QStringLiteral("kept"));
      click(c.button);
      EXPECT_EQ(window->Mreceived->plainText().isEmpty(), c.text);
      EXPECT_EQ(window->Mhexreceived->plainText().isEmpty(), c.hex);
      EXPECT_EQ(window->Mstatus->toPlainText().isEmpty(), c.log);
      EXPECT_EQ(statusText(), "kept");
      window->Mreceived->clear();
      window->Mhexreceived->clear();
      window->Mstatus->clear();
    }
  }
}

TEST_F(WindowCommands, AboutShowsTheAboutTextFromEitherControl) {
  DialogAnswerer answerer;
  click(window->babout);
  trigger(window->mabout);
  ASSERT_EQ(answerer.answered().size(), 2u);
  for (const Answered& box : answerer.answered()) {
    EXPECT_EQ(box.title, "Quillet");
    EXPECT_EQ(box.text, QString::fromLatin1(AboutText));
  }
  EXPECT_TRUE(QString::fromLatin1(AboutText).contains("Quillet 1.0"));
}

// The page beside the executable is one file for every test process that ctest runs at once, so
// each outcome of Help is checked here, in turn, and no other test makes or removes the page.
TEST_F(WindowCommands, HelpOpensThePageBesideTheExecutableOrSaysWhyNot) {
  const QString path = QCoreApplication::applicationDirPath() + "/Quillet.html";
  QFile::remove(path);
  {
    DialogAnswerer answerer;
    trigger(window->mhelp);
    ASSERT_EQ(answerer.answered().size(), 1u);
    EXPECT_EQ(answerer.answered()[0].text, "Missing help file " + path);
  }
  QFile page(path);
  ASSERT_TRUE(page.open(QIODevice::WriteOnly));
  page.write("<html><body>help</body></html>");
  page.close();
  {
    // The headless platform has no program for web pages, as a bare system has none.
    DialogAnswerer answerer;
    trigger(window->mhelp);
    ASSERT_EQ(answerer.answered().size(), 1u);
    EXPECT_TRUE(answerer.answered().front().text.startsWith("The help page could not be shown"));
    EXPECT_TRUE(answerer.answered().front().text.endsWith(path));
  }
  QTextBrowser opened;  // stands in for the system's handler of file URLs
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "setSource");
  {
    DialogAnswerer answerer;
    trigger(window->mhelp);
    EXPECT_TRUE(answerer.answered().empty());
  }
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
  QFile::remove(path);
  EXPECT_EQ(opened.source(), QUrl::fromLocalFile(path));
}

TEST_F(WindowCommands, AClickOnClosePortDuringTheCloseStartsNoSecondClose) {
  openPort(kLoop);
  // Queued before the close begins, so that the close's wait for the reader thread handles it.
  const QPointF centre = QRectF(window->BClose->rect()).center();
  const QPointF global = window->BClose->mapToGlobal(centre);
  QCoreApplication::postEvent(
      window->BClose, new QMouseEvent(QEvent::MouseButtonPress, centre, global, Qt::LeftButton,
                                      Qt::LeftButton, Qt::NoModifier));
  QCoreApplication::postEvent(
      window->BClose, new QMouseEvent(QEvent::MouseButtonRelease, centre, global, Qt::LeftButton,
                                      Qt::NoButton, Qt::NoModifier));
  window->BClose->click();
  QCoreApplication::processEvents();
  EXPECT_EQ(logLines().filter(" closed").size(), 1);
  EXPECT_FALSE(OpenPort);
  EXPECT_FALSE(window->Serial->Active());
  EXPECT_FALSE(window->Tstatus->isActive());
}

// A message box, or a dialog of the tool's own, is not a window that takes the active role from
// the main window: once it is answered, the received views and the DTR and RTS states asked for
// are as they were.
TEST_F(WindowCommands, MessageBoxesLeaveTheViewsAndTheLinesAlone) {
  openPort(QStringLiteral("loop://"));
  window->Esend->setText(QStringLiteral("hi"));
  click(window->BSend);
  ASSERT_TRUE(pumpUntil([&] { return window->Mhexreceived->plainText() == "68 69 "; }));
  struct Case {
    const char* what;
    std::function<void()> show;
  };
  const Case cases[] = {
      {"About button", [&] { click(window->babout); }},
      {"About menu item", [&] { trigger(window->mabout); }},
      // Says that the page is missing or that no program can show it, whichever holds now.
      {"Help", [&] { trigger(window->mhelp); }},
      // The tool's own dialogs are no forms that take the active role either.
      {"Find in Text", [&] { trigger(window->mfind); }},
      {"Log to File", [&] { trigger(window->mlogstart); }},
      {"Send File", [&] { trigger(window->msendfile); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      DialogAnswerer answerer;
      c.show();
      ASSERT_EQ(answerer.answered().size(), 1u);
    }
    reactivate();
    EXPECT_EQ(window->Mreceived->plainText(), "hi");
    EXPECT_EQ(window->Mhexreceived->plainText(), "68 69 ");
    EXPECT_TRUE(DTRSet && RTSSet);
  }
  // The error dialog of a failed open leaves the views alone too.
  click(window->BClose);
  window->Eselectcomport->setText(QStringLiteral("/dev/quillet-no-such-port"));
  {
    DialogAnswerer answerer;
    click(window->BOpen);
    ASSERT_EQ(answerer.answered().size(), 1u);
  }
  reactivate();
  EXPECT_EQ(window->Mreceived->plainText(), "hi");
  EXPECT_EQ(window->Mhexreceived->plainText(), "68 69 ");
}

}  // namespace
}  // namespace quillet::test
