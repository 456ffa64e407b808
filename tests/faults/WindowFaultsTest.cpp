// The window against a device that vanishes, a flood of input while the UI thread is busy,
// output that is held off, and names that are no port: the window never freezes or spins,
// both views hold every byte, and a failed open shows its error and leaves the window closed.
#include <QAction>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "app/view/ReceivedView.h"
#include "app/window/MainWindow.h"
#include "component/Kestrix.h"
#include "tests/support/FakeDevice.h"
#include "tests/support/FaultProbe.h"
#include "tests/support/Pty.h"
#include "tests/support/component/Pump.h"
#include "tests/support/window/ShownBytes.h"
#include "tests/support/window/WindowFixture.h"

namespace quillet::test {
namespace {

using namespace std::chrono_literals;

class WindowFaults : public WindowTest {
 protected:
  // Back in the closed state: no port, the flag down, DTR and RTS grey, the timer off.
  void expectClosedState() {
    EXPECT_FALSE(OpenPort);
    EXPECT_FALSE(window->Serial->Active());
    EXPECT_EQ(window->Serial->Brindle()->Handle(), os::InvalidHandle);
    EXPECT_FALSE(window->Tstatus->isActive());
    EXPECT_EQ(painted(window->EDTRstatus), grey());
    EXPECT_EQ(painted(window->eRTSstatus), grey());
  }
};

class WindowVanish : public WindowFaults, public ::testing::WithParamInterface<Moment> {};

TEST_P(WindowVanish, TheWindowStaysResponsiveWithoutSpinning) {
  const Moment moment = GetParam();
  Pty pty;
  openPort(QString::fromStdString(pty.slavePath()));
  DialogAnswerer dialogs;
  {
    VanishingDevice device(pty, moment);
    if (moment == Moment::Sending) {
      // More than the terminal takes while the device reads only part of it.
      window->Esend->setMaxLength(1 << 20);
      window->Esend->setText(QString(256 * 1024, u's'));
      click(window->BSend);
    }
    ASSERT_TRUE(pumpUntil([&] { return device.gone(); }, 10'000));
  }
  // The window's own loop runs on: its line timer polls the dead port every 100 ms and the
  // reader thread blocks in its waits.
  CpuMeter cpu(CpuMeter::Scope::Process);
  runEventLoopFor(kBusyLoopWindow);
  EXPECT_LT(cpu.coreShare(), kBusyLoopLimit);
  // The terminal drops input that nobody read when its peer goes, so only a prefix is certain.
  const QString text = window->Mreceived->plainText();
  EXPECT_LE(text.size(), moment == Moment::Receiving ? 1000 : 0);
  EXPECT_EQ(window->Mhexreceived->plainText(), QString("72 ").repeated(text.size()));
  EXPECT_EQ(text, QString(text.size(), u'r'));

  // The window closed the port itself when the device went, and kept the name for Open port.
  expectClosedState();
  EXPECT_EQ(window->Eselectcomport->text(), QString::fromStdString(pty.slavePath()));
  EXPECT_TRUE(dialogs.answered().empty()) << "a dead port is no error of the window's";
}

INSTANTIATE_TEST_SUITE_P(Moments, WindowVanish, everyMoment(), momentName);

// The device sends in random pieces while the UI thread is busy for a second: afterwards both
// views hold every byte, in order.
TEST_F(WindowFaults, AFloodWhileTheUiThreadIsBusyEndsUpWholeInBothViews) {
  Pty pty;
  openPort(QString::fromStdString(pty.slavePath()));
  // Random bytes are mostly no UTF-8: the text view shows them one character a byte.
  trigger(window->mviewbytes);
  const std::string flood = randomBytes(256 * 1024, 5);

  std::thread device([&] { sendInPieces(pty, flood, 8, 4096); });
  std::this_thread::sleep_for(1s);  // the UI thread is busy elsewhere
  const auto hexSize = static_cast<qsizetype>(flood.size() * 3);
  EXPECT_TRUE(
      pumpUntil([&] { return window->Mhexreceived->plainText().size() >= hexSize; }, 30'000));
  device.join();
  EXPECT_TRUE(window->Mhexreceived->plainText() == shownHex(flood)) << "hex view differs";
  EXPECT_TRUE(window->Mreceived->plainText() == shownText(flood)) << "text view differs";
}

// Output held off: Send CR returns after the deadlock time-out, Close port and closing the
// window complete.
TEST_F(WindowFaults, HeldOutputBoundsEveryCommandOfTheWindow) {
  FakeBackend backend;
  auto device = backend.add("fake://held");
  window->Serial->Brindle()->SetDeadlockTimeout(200);
  openPort("fake://held");
  device->holdWrites(true);
  DialogAnswerer dialogs;

  window->Esend->setText("AT");
  click(window->bsendcr);
  EXPECT_EQ(device->pendingWrite(), 0u) << "the timed-out write was aborted";
  os::Overlapped held{};
  holdOneWrite(*window->Serial->Brindle(), held);
  click(window->BClose);
  expectClosedState();
  EXPECT_TRUE(device->closed());

  openPort("fake://held");
  os::Overlapped heldAtEnd{};
  holdOneWrite(*window->Serial->Brindle(), heldAtEnd);
  window.reset();
  EXPECT_TRUE(device->closed());
  EXPECT_EQ(device->written(), "") << "no held byte went out";
  EXPECT_TRUE(dialogs.answered().empty());
}

TEST_F(WindowFaults, BadPortNamesShowTheOpenErrorThenTheClosedState) {
  BadPortNames names;
  for (const auto& bad : names.cases()) {
    SCOPED_TRACE(bad.label);
    DialogAnswerer dialogs;
    const QString typed = QString::fromStdString(bad.name);
    window->Eselectcomport->setText(typed);
    click(window->BOpen);
    ASSERT_EQ(dialogs.answered().size(), 1u);
    EXPECT_EQ(dialogs.answered()[0].title, "Quillet");
    // The whole name, a NUL in it shown as the symbol for NUL, never cut into another path.
    QString message =
        QString::fromStdString("Could not open device " + window->Serial->Brindle()->Device());
    message.replace(QChar(u'\0'), QChar(0x2400));
    // The first line; the OS's reason follows on the second.
    EXPECT_EQ(dialogs.answered()[0].text.section(u'\n', 0, 0), message);
    EXPECT_EQ(window->Serial->Brindle()->LastError(), bad.error);
    expectClosedState();
    // The log keeps the failure after the request, on one line, as the status bar shows it.
    const QStringList log = window->Mstatus->toPlainText().split(u'\n');
    ASSERT_GE(log.size(), 2);
    EXPECT_EQ(log[log.size() - 2], "Open port requested " + typed);
    EXPECT_EQ(log.last(), QString(dialogs.answered()[0].text).replace(u'\n', QStringLiteral(": ")));
    EXPECT_EQ(window->StatusBar->currentMessage(), log.last());
  }
  EXPECT_EQ(names.regularFileContent(), BadPortNames::regularFileText());
}

}  // namespace
}  // namespace quillet::test
