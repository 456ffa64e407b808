// What the window shows when the port does not go along: a device that holds the output off,
// settings that the line refuses, a close that the component refuses.
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTimer>

#include <chrono>
#include <string>

#include "tests/support/FakeDevice.h"
#include "tests/support/Pty.h"
#include "tests/support/window/WindowFixture.h"

namespace quillet::test {
namespace {

using Clock = std::chrono::steady_clock;
using PortTrouble = WindowTest;

// The device sent XOFF: Send CR leaves the window handling its events, and Close port, clicked
// meanwhile, ends the send at once instead of after the 30 s deadline.
TEST_F(PortTrouble, ASendHeldOffKeepsTheWindowResponsiveAndClosePortEndsIt) {
  Pty pty;
  window->Serial->SetFlowControl(fcXonXoff);
  openPort(QString::fromStdString(pty.slavePath()));
  pty.send(std::string(1, 0x13));
  pumpFor(50);

  bool timerRan = false;
  QTimer::singleShot(100, [&] { timerRan = true; });
  Clock::time_point closed;
  QTimer::singleShot(300, [&] {
    click(window->BClose);
    closed = Clock::now();
  });
  window->Esend->setText("AT");
  click(window->bsendcr);
  EXPECT_TRUE(timerRan) << "the window handled its events while the send was held off";
  EXPECT_LT(Clock::now() - closed, std::chrono::seconds(2));
  EXPECT_FALSE(window->Serial->Active());
  EXPECT_TRUE(window->Eselectcomport->text().isEmpty()) << "Close port ran to its end";
}

// While the device holds the output off, Sent counts only what the port took, the status bar
// names what waits, and Close port logs what it dropped; Sent never counts those bytes.
TEST_F(PortTrouble, ASendHeldOffCountsOnlyWhatThePortTookAndClosePortNamesWhatItDropped) {
  Pty pty;
  window->Serial->SetFlowControl(fcXonXoff);
  openPort(QString::fromStdString(pty.slavePath()));
  pty.send(std::string(1, 0x13));
  pumpFor(50);

  const QRegularExpression counts(
      QStringLiteral("^Received 0 B  Sent (\\d+) B  Send held: ([\\d,]+) B waiting$"));
  QString whileHeld;
  QTimer::singleShot(600, [&] {
    whileHeld = window->lcounters->text();
    click(window->BClose);
  });
  window->Esend->setText(QString(40000, u'x'));
  click(window->BSend);
  const QRegularExpressionMatch held = counts.match(whileHeld);
  ASSERT_TRUE(held.hasMatch()) << whileHeld.toStdString();
  const int taken = held.captured(1).toInt();
  const int waiting = held.captured(2).remove(u',').toInt();
  EXPECT_EQ(taken + waiting, 40000);
  EXPECT_GT(waiting, 0);
  EXPECT_EQ(QLocale(QLocale::English).toString(waiting), held.captured(2)) << "digits grouped";
  const QStringList lines = logLines();
  ASSERT_GE(lines.size(), 2);
  EXPECT_TRUE(lines[lines.size() - 2].endsWith(" closed"));
  EXPECT_EQ(lines.last(), "Send held: " + held.captured(2) + " B not sent, dropped by the close");
  ASSERT_TRUE(pumpUntil([&] { return !window->lcounters->text().contains("held"); }));
  EXPECT_EQ(window->lcounters->text(), QStringLiteral("Received 0 B  Sent %1 B").arg(taken));
}

// 1.5 stop bits with 8 data bits: the log says so after the "opened" line.
TEST_F(PortTrouble, SettingsTheLineRefusesAreLoggedAfterTheOpenedLine) {
  FakeBackend backend;
  backend.add("fake://refusing");
  window->Serial->SetStopBits(sbOneAndHalf);
  openPort("fake://refusing");
  const QStringList lines = logLines();
  ASSERT_GE(lines.size(), 2);
  EXPECT_TRUE(lines[lines.size() - 2].endsWith(" opened")) << lines.join(u'\n').toStdString();
  EXPECT_TRUE(lines.last().contains("1.5")) << lines.last().toStdString();
  EXPECT_TRUE(lines.last().contains("refused")) << lines.last().toStdString();
}

// A line that takes the open but keeps its old rate: the log names the rate asked and kept, once,
// after the "opened" line, and the port stays open.
TEST_F(PortTrouble, SettingsTheLineKeptOtherwiseAreLoggedOnceAfterTheOpenedLine) {
  FakeBackend backend;
  backend.add("fake://rounding")->keepOtherSettings([](os::Dcb& dcb) {
    if (dcb.BaudRate > 115200)
      dcb.BaudRate = 115200;
  });
  window->Serial->SetBaudRate(br230400);
  openPort("fake://rounding");
  EXPECT_TRUE(window->Serial->Active());
  const QStringList lines = logLines();
  ASSERT_GE(lines.size(), 2);
  EXPECT_TRUE(lines[lines.size() - 2].endsWith(" opened")) << lines.join(u'\n').toStdString();
  EXPECT_EQ(lines.last(), "Setting not taken by the line: 230400 baud asked, 115200 kept");
  pumpFor(300);
  EXPECT_EQ(logLines().size(), lines.size()) << "said once";
}

// A data handler that closes its own port is refused; the refusal reaches the application's
// error dialog, and data keeps coming.
TEST_F(PortTrouble, ACloseFromTheDataHandlerShowsTheRefusalAndDataKeepsComing) {
  FakeBackend backend;
  auto device = backend.add("fake://closing-handler");
  openPort("fake://closing-handler");
  DialogAnswerer dialogs;
  int calls = 0;
  // Only the first call closes: a second refusal would raise its dialog after this test's
  // answerer is gone, and nothing would ever answer it.
  window->Serial->SetOnRxData([&](QObject*) {
    ++calls;
    window->Serial->ReadData();
    if (calls == 1)
      window->Serial->Close();
  });
  device->pushInput("one");
  ASSERT_TRUE(pumpUntil([&] { return !dialogs.answered().empty(); }));
  EXPECT_EQ(dialogs.answered()[0].title, "Quillet");
  EXPECT_EQ(dialogs.answered()[0].text,
            "ComPort error: can not close the port from its own data handler.");
  device->pushInput("two");
  EXPECT_TRUE(pumpUntil([&] { return calls >= 2; })) << "the reader thread goes on";
  EXPECT_TRUE(window->Serial->Active());
  window->Serial->SetOnRxData(nullptr);
}

}  // namespace
}  // namespace quillet::test
