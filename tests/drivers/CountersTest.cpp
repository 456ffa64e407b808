// The driver's counts of line errors on a 16550A: input dropped by a driver whose buffer is
// full, and breaks received. Parity and framing errors cannot be made on QEMU's UART, and its
// receiver never overruns (it takes no byte while its FIFO is full).
#include <gtest/gtest.h>

#include <thread>

#include "tests/drivers/Bed.h"

namespace bed = quillet::bed;
using quillet::os::LineErrorCounts;
using namespace std::chrono_literals;

namespace {

// The counts once they have stopped moving for `quiet`, or as they are at `limit`.
LineErrorCounts settledCounts(TBlockSerial& port, std::chrono::milliseconds quiet,
                              std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  LineErrorCounts last = port.lineErrorCounts();
  auto still = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(50ms);
    const LineErrorCounts now = port.lineErrorCounts();
    if (now != last) {
      last = now;
      still = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - still > quiet) {
      break;
    }
  }
  return last;
}

}  // namespace

// The bytes that nobody read and the driver had no room for (it holds about 640 KiB) are
// counted, one by one: every byte sent is either received later or counted.
TEST(UartCounters, BytesAPortWithoutReaderDropsAreCounted) {
  constexpr unsigned kFlood = 2 << 20;
  auto port = bed::openPort(bed::kPeerUart);
  ASSERT_EQ(port->LastError(), sOK) << port->LastErrorDesc();
  port->Config(115200, 8, 'N', SB1, false, false);
  EXPECT_EQ(port->lineErrorCounts(), LineErrorCounts{});
  EXPECT_EQ(port->LastError(), sOK) << port->LastErrorDesc();

  ASSERT_EQ(bed::askHost("flood uart0 " + std::to_string(kFlood)), "ok");
  const LineErrorCounts counts = settledCounts(*port, 1s, 60s);
  EXPECT_EQ(port->LastError(), sOK) << port->LastErrorDesc();
  std::size_t received = 0;
  for (std::string piece = port->RecvPacket(1000); !piece.empty(); piece = port->RecvPacket(1000))
    received += piece.size();
  EXPECT_GT(counts.bufferOverrun, 0u);
  EXPECT_EQ(received + counts.bufferOverrun + counts.overrun, kFlood) << received << " received";
  EXPECT_EQ(counts.parity + counts.framing + counts.breaks, 0u);
}

// A break arrives as a NUL byte, as the line's rules have it, and is counted apart.
TEST(UartCounters, ABreakReceivedIsCountedBesideItsNul) {
  auto port = bed::openPort(bed::kBreakUart);
  ASSERT_EQ(port->LastError(), sOK) << port->LastErrorDesc();
  port->Config(9600, 8, 'N', SB1, false, false);
  port->Purge();
  for (unsigned breaks = 1; breaks <= 2; ++breaks) {
    ASSERT_EQ(bed::askHost("break uart1"), "ok");
    EXPECT_EQ(port->RecvBufferStr(1, 5000), std::string(1, '\0'));
    EXPECT_EQ(settledCounts(*port, 200ms, 5s),
              (LineErrorCounts{
                  .overrun = 0, .bufferOverrun = 0, .parity = 0, .framing = 0, .breaks = breaks}));
  }
}
