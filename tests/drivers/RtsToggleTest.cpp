// RTS toggled around each send, as RS-485 direction control needs it, on a 16550A in its own
// loopback: its RTS comes back as its CTS, so the port sees its own RTS.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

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
    // Before the engine's open: an open raises DTR and RTS, which the engine then sets as asked.
    looker_ = ::open(bed::LoopUart, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(looker_, 0);
    port_ = bed::openPort(bed::LoopUart);
    ASSERT_EQ(port_->LastError(), sOK) << port_->LastErrorDesc();
    port_->Config(115200, 8, 'N', SB1, false, false);
  }
  void TearDown() override {
    if (port_)
      port_->CloseSocket();
    if (looker_ >= 0)
      ::close(looker_);
    bed::setUartLoopback(bed::LoopUart, false);
  }

  // Sends `size` bytes on a thread of its own and reads CTS all the while, beside the engine
  // (whose own reads wait for its sends' turns at the port); how many of the looks found it
  // on, and how many looks there were.
  std::pair<int, int> ctsWhileSending(std::size_t size) {
    std::atomic<bool> sending{true};
    std::thread sender([&] {
      port_->SendString(std::string(size, 'U'));
      sending = false;
    });
    int on = 0;
    int looks = 0;
    while (sending) {
      int lines = 0;
      ++looks;
      on += ::ioctl(looker_, TIOCMGET, &lines) == 0 && (lines & TIOCM_CTS) ? 1 : 0;
    }
    sender.join();
    return {on, looks};
  }

  int looker_ = -1;  // reads the lines beside the engine
  bed::SharedPort port_;
};

}  // namespace

TEST_F(UartRtsToggle, RtsIsOnWhileTheDataGoesOutAndOffBeforeAndAfter) {
  port_->EnableRTSToggle(true);
  ASSERT_EQ(port_->LastError(), sOK) << port_->LastErrorDesc();
  EXPECT_FALSE(port_->GetCTS());
  for (int send = 0; send < 2; ++send) {
    const auto [on, looks] = ctsWhileSending(64 * 1024);
    // The share depends on the emulation's pace (the looks between pieces of the send find RTS
    // off); a driver that never raises it gives none.
    EXPECT_GT(on, 0) << "none of " << looks << " looks found RTS on";
    EXPECT_FALSE(port_->GetCTS()) << "RTS still on after send " << send << ", "
                                  << port_->LastErrorDesc();
    port_->Purge();
  }

  port_->EnableRTSToggle(false);
  ASSERT_EQ(port_->LastError(), sOK) << port_->LastErrorDesc();
  const auto [on, looks] = ctsWhileSending(4096);
  EXPECT_EQ(on, 0) << "of " << looks;
}
