// Sending while the device holds the output off (it sent XOFF): the UI thread keeps handling
// its messages, what is written meanwhile follows in order, and a close or the device going ends
// the send at once.
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "component/Kestrix.h"
#include "tests/support/Pty.h"
#include "tests/support/component/Pump.h"

namespace quillet::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kXon = 0x11;
constexpr char kXoff = 0x13;

class HeldSendTest : public testing::Test {
 protected:
  HeldSendTest() {
    port.SetDevice(pty.slavePath());
    port.SetFlowControl(fcXonXoff);
    port.Open();
    pty.send(std::string(1, kXoff));
    pumpFor(50);  // the line has stopped its output
  }

  Pty pty;
  TKestrix port;
};

TEST_F(HeldSendTest, MessagesRunWhileHeldAndTheSendCompletesAfterXon) {
  bool timerRan = false;
  QTimer::singleShot(100, [&] { timerRan = true; });
  QTimer::singleShot(150, [&] { port.WriteData(" and more"); });
  QTimer::singleShot(300, [&] { pty.send(std::string(1, kXon)); });
  const std::string line = "held back\r\n";
  EXPECT_EQ(port.WriteData(line), static_cast<std::int32_t>(line.size()));
  EXPECT_TRUE(timerRan) << "the UI thread handled its messages during the send";
  const std::string expected = line + " and more";
  EXPECT_EQ(pty.receive(expected.size()), expected);
  EXPECT_EQ(port.BytesSent(), expected.size());
  EXPECT_EQ(port.UnsentBytes(), 0u);
  port.Close();
}

TEST_F(HeldSendTest, CloseEndsAHeldSendAtOnce) {
  Clock::time_point closed;
  std::size_t unsentBeforeClose = 0;
  QTimer::singleShot(200, [&] {
    unsentBeforeClose = port.UnsentBytes();
    port.Close();
    closed = Clock::now();
  });
  port.WriteData(std::string(1000, 'x'));
  const auto afterClose = Clock::now() - closed;
  EXPECT_FALSE(port.Active());
  EXPECT_EQ(port.Brindle()->Handle(), os::InvalidHandle);
  // Against the 30 s deadline that the send used to wait out.
  EXPECT_LT(afterClose, std::chrono::seconds(2));
  // What the port took and what the close dropped make up the send; the dropped bytes were
  // never counted as sent.
  EXPECT_GT(unsentBeforeClose, 0u);
  EXPECT_EQ(port.BytesSent() + unsentBeforeClose, 1000u);
  EXPECT_EQ(port.UnsentBytes(), 0u);
}

// What a window shows as sent: each piece as the port takes it, in order, and nothing that a
// close drops.
TEST_F(HeldSendTest, OnSentTellsWhatThePortTookAsItTakesItAndNothingThatACloseDrops) {
  std::string told;
  int tellings = 0;
  port.OnSent = [&](QObject* sender, const std::string& data) {
    EXPECT_EQ(sender, &port);
    told += data;
    ++tellings;
  };
  QTimer::singleShot(150, [&] { port.WriteData(" and more"); });
  QTimer::singleShot(300, [&] { pty.send(std::string(1, kXon)); });
  const std::string line = "held back\r\n";
  port.WriteData(line);
  EXPECT_EQ(told, line + " and more");
  EXPECT_GE(tellings, 1);
  EXPECT_EQ(pty.receive(told.size()), told);

  pty.send(std::string(1, kXoff));
  pumpFor(50);
  QTimer::singleShot(200, [&] { port.Close(); });
  told.clear();
  const std::uint64_t before = port.BytesSent();
  port.WriteData(std::string(100'000, 'x'));
  EXPECT_LT(told.size(), 100'000u);
  EXPECT_EQ(told, std::string(port.BytesSent() - before, 'x'));
}

TEST_F(HeldSendTest, AHeldSendEndsWhenTheDeviceGoes) {
  Clock::time_point gone;
  QTimer::singleShot(200, [&] {
    pty.closeMaster();
    gone = Clock::now();
  });
  port.WriteData(std::string(1000, 'x'));
  EXPECT_LT(Clock::now() - gone, std::chrono::seconds(2));
  port.Close();
  EXPECT_FALSE(port.Active());
}

}  // namespace
}  // namespace quillet::test
