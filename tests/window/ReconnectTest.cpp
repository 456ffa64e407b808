// Reconnect Automatically, as a person meets it: the device is a socat link that goes away and
// comes back under the same name; the window opens it again by itself.
#include <QAction>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/ReceivedView.h"
#include "tests/support/window/WindowFixture.h"

namespace quillet::test {
namespace {

// A socat that joins two new pseudo-terminals and names them by links: `device` is the port
// the window opens, `peer` the device's own side. Started with fork and exec, as the exit
// tests start their children, and ended by its process id.
class SocatLink {
 public:
  SocatLink(const QString& device, const QString& peer) {
    const std::string a = "pty,raw,echo=0,link=" + device.toStdString();
    const std::string b = "pty,raw,echo=0,link=" + peer.toStdString();
    pid_ = fork();
    if (pid_ == 0) {
      execlp("socat", "socat", a.c_str(), b.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    pumpUntil([&] { return QFileInfo::exists(device) && QFileInfo::exists(peer); });
  }
  ~SocatLink() { stop(); }
  SocatLink(const SocatLink&) = delete;
  SocatLink& operator=(const SocatLink&) = delete;

  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
};

using WindowReconnect = WindowTest;

TEST_F(WindowReconnect, ALostDeviceIsOpenedAgainWhenItComesBackUnderTheSameName) {
  QTemporaryDir folder;
  const QString device = folder.filePath(QStringLiteral("device"));
  const QString peer = folder.filePath(QStringLiteral("peer"));
  trigger(window->mreconnect);
  ASSERT_TRUE(window->mreconnect->isChecked());
  auto link = std::make_unique<SocatLink>(device, peer);
  openPort(device);

  link->stop();
  ASSERT_TRUE(pumpUntil([&] { return !OpenPort; }));
  EXPECT_EQ(logLines().last(), "Waiting for " + device + " to come back");
  pumpFor(700);
  EXPECT_FALSE(OpenPort);

  link = std::make_unique<SocatLink>(device, peer);
  ASSERT_TRUE(pumpUntil([&] { return OpenPort; }, 10000)) << logLines().join("|").toStdString();
  EXPECT_EQ(logLines().last(), "Port " + device + " reconnected");
  EXPECT_TRUE(window->Tstatus->isActive());

  const int side = open(peer.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
  ASSERT_GE(side, 0);
  ASSERT_EQ(write(side, "back", 4), 4);
  EXPECT_TRUE(pumpUntil([&] { return window->Mreceived->plainText() == "back"; }));
  close(side);
}

TEST_F(WindowReconnect, OffByDefaultAndEndedByClosePort) {
  EXPECT_FALSE(window->mreconnect->isChecked());
  openPort(QStringLiteral("loop://"));
  window->SerialDeviceLost(window->Serial, 5, "Input/output error");
  EXPECT_FALSE(logLines().last().startsWith("Waiting for"));
  pumpFor(700);
  EXPECT_FALSE(OpenPort);

  // On, a lost loop:// would be back at the next look; Close port ends the waiting first.
  trigger(window->mreconnect);
  openPort(QStringLiteral("loop://"));
  window->SerialDeviceLost(window->Serial, 5, "Input/output error");
  EXPECT_EQ(logLines().last(), "Waiting for loop:// to come back");
  click(window->BClose);
  pumpFor(700);
  EXPECT_FALSE(OpenPort);
  EXPECT_FALSE(logLines().last().endsWith("reconnected"));
}

}  // namespace
}  // namespace quillet::test
