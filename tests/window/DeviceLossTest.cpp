// A device that vanishes while its port is open, as a pseudo-terminal whose master side closes:
// the window says so and goes to the closed state.
#include <QLineEdit>
#include <QStatusBar>
#include <QTimer>

#include "tests/support/Pty.h"
#include "tests/support/window/WindowFixture.h"

namespace quillet::test {
namespace {

using WindowDeviceLoss = WindowTest;

TEST_F(WindowDeviceLoss, AVanishedDeviceIsLoggedWithItsReasonAndThePortClosed) {
  Pty pty;
  const QString path = QString::fromStdString(pty.slavePath());
  openPort(path);
  ASSERT_TRUE(window->Tstatus->isActive());
  pty.closeMaster();
  ASSERT_TRUE(pumpUntil([&] { return !OpenPort; }));
  const QStringList lines = logLines();
  ASSERT_GE(lines.size(), 2);
  // The loss first, then the close that follows from it.
  EXPECT_EQ(lines[lines.size() - 2], "Port " + path + " lost: Input/output error (error 5)");
  EXPECT_EQ(lines.last(), "Port " + path + " closed");
  EXPECT_EQ(statusText(), "Port " + path + " lost");
  EXPECT_FALSE(window->Serial->Active());
  EXPECT_FALSE(window->Tstatus->isActive());
  for (QLineEdit* indicator : {window->EDTRstatus, window->eRTSstatus, window->eDSRstatus,
                               window->eCTSstatus, window->eRIstatus, window->ecarrierstatus}) {
    EXPECT_EQ(painted(indicator), grey()) << indicator->objectName().toStdString();
  }
  // The name stays, so that Open port tries the same device again.
  EXPECT_EQ(window->Eselectcomport->text(), path);
}

TEST_F(WindowDeviceLoss, ALossReportedAfterClosePortChangesNothing) {
  Pty pty;
  openPort(QString::fromStdString(pty.slavePath()));
  click(window->BClose);
  const QStringList before = logLines();
  window->SerialDeviceLost(window->Serial, 5, "Input/output error");
  EXPECT_EQ(logLines(), before);
  EXPECT_EQ(statusText(), before.last());
}

}  // namespace
}  // namespace quillet::test
