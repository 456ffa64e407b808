// The window on the bed's real drivers, as the user sees it. QEMU's FTDI FT232, which the host
// peer takes away through QEMU's monitor and then puts back: with "Reconnect Automatically"
// ticked, the user sees the loss once, the wait, and the port open again on the adapter that
// came back, with its settings, its lines and its data. The adapter's far end is a ring buffer in
// QEMU: what the window sends can be read back there, but nothing can be sent to the window
// through it, and its modem lines are QEMU's own. And a 16550A behind a telnet-framed socket,
// into which the host peer sends a break.
#include <QLineEdit>
#include <QRegularExpression>

#include <future>
#include <string>
#include <vector>

#include "app/tool/Reconnector.h"
#include "app/view/ReceivedView.h"
#include "tests/drivers/Bed.h"
#include "tests/support/BedPorts.h"
#include "tests/support/window/WindowFixture.h"

namespace bed = quillet::bed;

namespace quillet::test {
namespace {

// Name the FTDI adapter's port and the UART that receives breaks in the guest of
// scripts/test-drivers; unset anywhere else.
constexpr char kFtdiVariable[] = "QUILLET_BED_FTDI";
constexpr char kBreakUartVariable[] = "QUILLET_BED_BREAK_UART";

// Asks the host peer on a thread of its own, so that the window goes on with its events (its
// reader thread's hand-overs among them) while QEMU takes the adapter away or puts it back.
bool askHostWhilePumping(const std::string& request) {
  auto answer = std::async(std::launch::async, [request] { return bed::askHost(request); });
  pumpUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            60000);
  return answer.get() == "ok";
}

// What the window sent through the adapter since the last look, as its far end holds it.
std::string sentThroughAdapter() {
  const std::string answer = bed::askHost("read ftdi");
  if (!answer.starts_with("ok"))
    return "(" + answer + ")";
  std::string bytes;
  for (std::size_t at = 3; at + 1 < answer.size(); at += 2)
    bytes += static_cast<char>(std::stoi(answer.substr(at, 2), nullptr, 16));
  return bytes;
}

// The window on the bed's port that `variable` names; skipped where it names none.
class WindowOnBedPort : public WindowTest {
 protected:
  explicit WindowOnBedPort(const char* variable) : variable_(variable) {}
  void SetUp() override {
    path = bedPort(variable_);
    if (path.empty())
      GTEST_SKIP() << variable_ << " names no port of the driver bed's; "
                   << "scripts/test-drivers sets it in its guest";
    ASSERT_TRUE(bed::waitForPath(path, true, 15000)) << path << " is not there";
    WindowTest::SetUp();
  }

  std::string path;

 private:
  const char* variable_;
};

class WindowOnUnpluggedAdapter : public WindowOnBedPort {
 protected:
  WindowOnUnpluggedAdapter() : WindowOnBedPort(kFtdiVariable) {}
  void TearDown() override {
    WindowTest::TearDown();
    if (!path.empty() && !bed::waitForPath(path, true, 0)) {
      EXPECT_EQ(bed::askHost("plug ftdi"), "ok");
      EXPECT_TRUE(bed::waitForPath(path, true, 15000)) << "not back: " << path;
    }
  }

  // The colours of the six line indicators, in the order of the form.
  std::vector<QColor> indicators() const {
    std::vector<QColor> colours;
    for (QLineEdit* indicator : {window->EDTRstatus, window->eRTSstatus, window->eDSRstatus,
                                 window->eCTSstatus, window->eRIstatus, window->ecarrierstatus})
      colours.push_back(painted(indicator));
    return colours;
  }

  // Sends `text` with Send, as typed, and expects it at the adapter's far end.
  void sendAndExpect(const QString& text) {
    trigger(window->mendingnone);
    window->Esend->setText(text);
    click(window->BSend);
    std::string sent;
    ASSERT_TRUE(pumpUntil(
        [&] {
          sent += sentThroughAdapter();
          return sent == text.toStdString();
        },
        5000))
        << "the adapter's far end got \"" << sent << "\"";
  }

  int lossesLogged() const {
    return static_cast<int>(logLines().filter(QRegularExpression("^Port .* lost: ")).size());
  }
};

TEST_F(WindowOnUnpluggedAdapter, ThePulledAdapterIsWaitedForAndOpenedAgainWhenItIsBack) {
  const QString name = QString::fromStdString(path);
  trigger(window->mreconnect);
  ASSERT_TRUE(window->mreconnect->isChecked());
  window->Serial->SetBaudRate(br_57600);
  // QEMU's FT232 never reports its transmitter empty (a real one does, in every status packet
  // it sends), so each flush of a close would wait out its whole deadline.
  window->Serial->Brindle()->SetDeadlockTimeout(1000);
  openPort(name);
  pumpFor(300);
  const std::vector<QColor> linesAtOpen = indicators();
  EXPECT_EQ(linesAtOpen[0], red()) << "DTR is raised by the open";
  sentThroughAdapter();  // what came before the test is no part of it
  ASSERT_NO_FATAL_FAILURE(sendAndExpect("before"));

  ASSERT_TRUE(askHostWhilePumping("unplug ftdi"));
  ASSERT_TRUE(pumpUntil([] { return !OpenPort; }, 10000)) << "the window kept the pulled port";
  EXPECT_EQ(lossesLogged(), 1) << logLines().join('\n').toStdString();
  EXPECT_EQ(statusText(), "Port " + name + " lost");
  EXPECT_TRUE(logLines().contains("Waiting for " + name + " to come back, to reopen it"))
      << logLines().join('\n').toStdString();
  for (const QColor& colour : indicators())
    EXPECT_EQ(colour, grey());
  pumpFor(2 * Reconnector::kRetryIntervalMs + 200);
  EXPECT_FALSE(window->Serial->Active()) << "opened while the adapter was gone";

  ASSERT_TRUE(askHostWhilePumping("plug ftdi"));
  // The window let the lost port go, so the adapter that came back gets the same name.
  ASSERT_TRUE(pumpUntil([&] { return window->Serial->Active(); }, 20000))
      << logLines().join('\n').toStdString();
  EXPECT_TRUE(OpenPort);
  EXPECT_EQ(window->Eselectcomport->text(), name);
  EXPECT_EQ(window->Serial->BaudRate(), br_57600);
  EXPECT_EQ(logLines().last(), "Reconnected " + name + " with the same settings");
  EXPECT_EQ(lossesLogged(), 1) << "the loss is told once";
  EXPECT_TRUE(window->Tstatus->isActive());
  pumpFor(300);
  EXPECT_EQ(indicators(), linesAtOpen);
  ASSERT_NO_FATAL_FAILURE(sendAndExpect("back"));
  click(window->BClose);
  EXPECT_FALSE(window->Serial->Active());
}

class WindowOnBreakUart : public WindowOnBedPort {
 protected:
  WindowOnBreakUart() : WindowOnBedPort(kBreakUartVariable) {}
};

// The break arrives as its NUL byte, as the line's rules have it, and the log says what it was.
TEST_F(WindowOnBreakUart, ABreakFromTheLineIsToldOnceBesideItsNul) {
  openPort(QString::fromStdString(path));
  ASSERT_TRUE(askHostWhilePumping("break uart1"));
  ASSERT_TRUE(pumpUntil([&] { return logLines().contains("Break received"); }))
      << logLines().join('\n').toStdString();
  pumpFor(300);
  EXPECT_EQ(logLines().count("Break received"), 1) << "told once";
  EXPECT_EQ(window->Mhexreceived->plainText(), "00 ");
  for (const QString& line : logLines())
    EXPECT_FALSE(line.startsWith("Line error")) << line.toStdString();
}

}  // namespace
}  // namespace quillet::test
