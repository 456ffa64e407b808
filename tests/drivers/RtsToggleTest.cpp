// RTS toggled around each send, as RS-485 direction control needs it, on a 16550A in its own
// loopback: its RTS comes back as its CTS, so the port sees its own RTS.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/drivers/Bed.h"

namespace bed = quillet::bed;

namespace {

class UartRtsToggle : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bed::setUartLoopback(bed::LoopUart, true));
    port_ = bed::openPort(bed::LoopUart);
    ASSERT_EQ(port_->LastError(), sOK) << port_->LastErrorDesc();
    port_->Config(115200, 8, 'N', SB1, false, false);
  }
  void TearDown() override {
    if (port_)
      port_->CloseSocket();
    bed::setUartLoopback(bed::LoopUart, false);
  }

  // Sends `size` bytes on a thread of its own and reads CTS all the while; how many of the
  // looks found it on, and how many looks there were.
  std::pair<int, int> ctsWhileSending(std::size_t size) {
    std::atomic<bool> sending{true};
    std::thread sender([&] {
      port_->SendString(std::string(size, 'U'));
      sending = false;
    });
    int on = 0;
    int looks = 0;
    while (sending) {
      ++looks;
      on += port_->GetCTS() ? 1 : 0;
    }
    sender.join();
    return {on, looks};
  }

  bed::SharedPort port_;
};

}  // namespace

TEST_F(UartRtsToggle, RtsIsOnWhileTheDataGoesOutAndOffBeforeAndAfter) {
  port_->EnableRTSToggle(true);
  ASSERT_EQ(port_->LastError(), sOK) << port_->LastErrorDesc();
  EXPECT_FALSE(port_->GetCTS());
  for (int send = 0; send < 2; ++send) {
    const auto [on, looks] = ctsWhileSending(32 * 1024);
    EXPECT_GT(on, looks / 2) << on << " of " << looks << " looks found RTS on";
    EXPECT_FALSE(port_->GetCTS()) << "RTS still on after the send";
    port_->Purge();
  }

  port_->EnableRTSToggle(false);
  ASSERT_EQ(port_->LastError(), sOK) << port_->LastErrorDesc();
  const auto [on, looks] = ctsWhileSending(4096);
  EXPECT_EQ(on, 0) << "of " << looks;
}
