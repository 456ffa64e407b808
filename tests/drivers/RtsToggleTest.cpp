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
    ASSERT_TRUE(bed::setUartLoopback(bed::kLoopUart, true));
    // Before the engine's open: an open raises DTR and RTS, which the engine then sets as asked.
    looker = ::open(bed::kLoopUart, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(looker, 0);
    port = bed::openPort(bed::kLoopUart);
    ASSERT_EQ(port->LastError(), sOK) << port->LastErrorDesc();
    port->Config(115200, 8, 'N', SB1, false, false);
  }
  void TearDown() override {
    if (port)
      port->CloseSocket();
    if (looker >= 0)
      ::close(looker);
    bed::setUartLoopback(bed::kLoopUart, false);
  }

  // Sends `size` bytes on a thread of its own and reads CTS all the while, beside the engine
  // (whose own reads wait for its sends' turns at the port); how many of the looks found it
  // on, and how many looks there were.
  std::pair<int, int> ctsWhileSending(std::size_t size) {
    std::atomic<bool> sending{true};
    std::thread sender([&] {
      port->SendString(std::string(size, 'U'));
      sending = false;
    });
    int on = 0;
    int looks = 0;
    while (sending) {
      int lines = 0;
      ++looks;
      on += ::ioctl(looker, TIOCMGET, &lines) == 0 && (lines & TIOCM_CTS) ? 1 : 0;
    }
    sender.join();
    return {on, looks};
  }

  int looker = -1;  // reads the lines beside the engine
  bed::SharedPort port;
};

}  // namespace

TEST_F(UartRtsToggle, RtsIsOnWhileTheDataGoesOutAndOffBeforeAndAfter) {
  port->EnableRTSToggle(true);
  ASSERT_EQ(port->LastError(), sOK) << port->LastErrorDesc();
  EXPECT_FALSE(port->GetCTS());
  for (int send = 0; send < 2; ++send) {
    const auto [on, looks] = ctsWhileSending(64 * 1024);
    // The share depends on the emulation's pace (the looks between pieces of the send find RTS
    // off); a driver that never raises it gives none.
    EXPECT_GT(on, 0) << "none of " << looks << " looks found RTS on";
    EXPECT_FALSE(port->GetCTS()) << "RTS still on after send " << send << ", "
                                 << port->LastErrorDesc();
    port->Purge();
  }

  port->EnableRTSToggle(false);
  ASSERT_EQ(port->LastError(), sOK) << port->LastErrorDesc();
  const auto [on, looks] = ctsWhileSending(4096);
  EXPECT_EQ(on, 0) << "of " << looks;
}
