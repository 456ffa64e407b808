// Reconnecting through the window as a person uses it: "Reconnect Automatically" ticked, the
// open port's device (a socat pair) killed, then started again on the same link name; and the
// wait that Close port ends.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAction>
#include <QLineEdit>
#include <QTimer>

#include <cerrno>
#include <cstdint>
#include <cstring>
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
  pumpFor(2 * Reconnector::kRetryIntervalMs + 200);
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
  pumpFor(2 * Reconnector::kRetryIntervalMs + 200);
  EXPECT_FALSE(window->Serial->Active()) << "reconnecting is opt-in";

  trigger(window->mreconnect);
  click(window->BOpen);
  ASSERT_TRUE(window->Serial->Active());
  socat.stop();
  ASSERT_TRUE(pumpUntil([] { return !OpenPort; }));
  trigger(window->mreconnect);
  ASSERT_TRUE(socat.start());
  pumpFor(2 * Reconnector::kRetryIntervalMs + 200);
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
  pumpFor(Reconnector::kRetryIntervalMs + 200);
  EXPECT_FALSE(OpenPort);

  trigger(window->mreconnect);
  openPort(device);
  window->SerialDeviceLost(window->Serial, EIO, "Input/output error");
  EXPECT_EQ(logLines().last(), "Waiting for " + device + " to come back, to reopen it");
  click(window->BClose);
  pumpFor(Reconnector::kRetryIntervalMs + 200);
  EXPECT_FALSE(OpenPort);
  EXPECT_FALSE(logLines().last().startsWith("Reconnected"));
}

// A raw TCP server that the test plays without a thread: the kernel completes a connect into the
// listening socket's backlog, so the window's connect and the reconnector's probe need no accept.
class RawServer {
 public:
  RawServer() {
    listen(0);
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~RawServer() { stop(); }
  std::string url() const { return "socket://127.0.0.1:" + std::to_string(port_); }
  // Ends every connection made so far, as a server that goes does, and stops listening.
  void stop() {
    if (listener_ < 0)
      return;
    for (int client; (client = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;)
      ::close(client);
    ::close(listener_);
    listener_ = -1;
  }
  void start() { listen(port_); }

 private:
  void listen(int port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
        << std::strerror(errno);
    ASSERT_EQ(::listen(listener_, 8), 0);
  }

  int listener_ = -1;
  int port_ = 0;
};

TEST_F(WindowReconnect, ReopensANetworkPortWhenItsServerIsBack) {
  RawServer server;
  const QString url = QString::fromStdString(server.url());
  trigger(window->mreconnect);
  openPort(url);
  server.stop();
  ASSERT_TRUE(pumpUntil([] { return !OpenPort; }, 2000));
  EXPECT_EQ(logLines().last(), "Waiting for " + url + " to come back, to reopen it");
  pumpFor(3 * Reconnector::kRetryIntervalMs);
  EXPECT_FALSE(window->Serial->Active()) << "no server, no port";

  server.start();
  ASSERT_TRUE(pumpUntil([&] { return window->Serial->Active(); }, 5000));
  EXPECT_EQ(logLines().last(), "Reconnected " + url + " with the same settings");
  click(window->BClose);
}

}  // namespace
}  // namespace quillet::test
