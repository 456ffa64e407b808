// Reconnecting through the window as a person uses it: "Reconnect Automatically" ticked, the
// open port's device (a socat pair) killed, then started again on the same link name; and the
// wait that Close port ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <QAction>
#include <QLineEdit>
#include <QTimer>

#include <cerrno>
#include <string>

#include "app/tool/Reconnector.h"
#include "app/view/ReceivedView.h"
#include "tests/support/Pty.h"
#include "tests/support/SocatPair.h"
#include "tests/support/window/WindowFixture.h"

namespace quillet::test {
namespace {

class ReconnectingWindowTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    ASSERT_TRUE(socat.start()) << "socat did not make its links";
    link = QString::fromStdString(socat.port());
  }

  // Opens the socat link, kills socat and waits for the window to take the port as lost (its
  // own handling of a lost device brings it to the closed state).
  void openAndLose() {
    window->Serial->SetBaudRate(br_57600);
    openPort(link);
    socat.stop();
    ASSERT_TRUE(pumpUntil([] { return !OpenPort; }, 2000));
  }

  SocatPair socat;
  QString link;
};

TEST_F(ReconnectingWindowTest, ReopensTheLostPortWithItsSettingsWhenItComesBack) {
  trigger(window->mreconnect);
  ASSERT_TRUE(window->mreconnect->isChecked());
  ASSERT_NO_FATAL_FAILURE(openAndLose());
  EXPECT_TRUE(logLines().last().startsWith("Waiting for " + link))
      << logLines().join('\n').toStdString();
  pumpFor(2 * Reconnector::RetryIntervalMs + 200);
  EXPECT_FALSE(window->Serial->Active());

  ASSERT_TRUE(socat.start());
  ASSERT_TRUE(pumpUntil([&] { return window->Serial->Active(); }));
  EXPECT_TRUE(OpenPort);
  EXPECT_EQ(window->Serial->BaudRate(), br_57600);
  EXPECT_EQ(window->Eselectcomport->text(), link);
  EXPECT_EQ(logLines().last(), "Reconnected " + link + " with the same settings");
  EXPECT_EQ(painted(window->EDTRstatus), red());
  EXPECT_TRUE(window->Tstatus->isActive());

  const int device = ::open(socat.device().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(device, 0);
  ASSERT_EQ(::write(device, "back", 4), 4);
  EXPECT_TRUE(pumpUntil([&] { return window->Mreceived->plainText() == "back"; }));
  ::close(device);
}

TEST_F(ReconnectingWindowTest, StaysClosedUnlessAskedAndStopsWhenUnticked) {
  ASSERT_NO_FATAL_FAILURE(openAndLose());
  ASSERT_TRUE(socat.start());
  pumpFor(2 * Reconnector::RetryIntervalMs + 200);
  EXPECT_FALSE(window->Serial->Active()) << "reconnecting is opt-in";

  trigger(window->mreconnect);
  click(window->BOpen);
  ASSERT_TRUE(window->Serial->Active());
  socat.stop();
  ASSERT_TRUE(pumpUntil([] { return !OpenPort; }));
  trigger(window->mreconnect);
  ASSERT_TRUE(socat.start());
  pumpFor(2 * Reconnector::RetryIntervalMs + 200);
  EXPECT_FALSE(window->Serial->Active()) << "unticking ends the wait";
}

using WindowReconnect = WindowTest;

// A loss reported to the window while the device is still there: the next look would find it.
TEST_F(WindowReconnect, ALossStartsNoWaitUnlessAskedAndClosePortEndsTheWait) {
  Pty pty;
  const QString device = QString::fromStdString(pty.slavePath());
  openPort(device);
  window->SerialDeviceLost(window->Serial, EIO, "Input/output error");
  EXPECT_FALSE(logLines().last().startsWith("Waiting for"));
  pumpFor(Reconnector::RetryIntervalMs + 200);
  EXPECT_FALSE(OpenPort);

  trigger(window->mreconnect);
  openPort(device);
  window->SerialDeviceLost(window->Serial, EIO, "Input/output error");
  EXPECT_EQ(logLines().last(), "Waiting for " + device + " to come back, to reopen it");
  click(window->BClose);
  pumpFor(Reconnector::RetryIntervalMs + 200);
  EXPECT_FALSE(OpenPort);
  EXPECT_FALSE(logLines().last().startsWith("Reconnected"));
}

}  // namespace
}  // namespace quillet::test
