// The engine on the model of a driver, where the model shows what Wine's ports cannot: events
// the driver keeps, a thread's I/O cancelled at its exit, cancels and flushes that take time,
// and a driver that cannot wait for events but keeps to the documented read time-outs.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "engine/BlockSerial.h"
#include "tests/windows/PortFixture.h"

namespace quillet::test {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

std::chrono::milliseconds since(SteadyClock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start);
}

// Polls `holds` for up to two seconds; whether it came to hold.
template <typename Condition>
bool soon(Condition holds) {
  for (int i = 0; i < 2000; ++i) {
    if (holds())
      return true;
    std::this_thread::sleep_for(1ms);
  }
  return holds();
}

// The driver keeps the events that happen while no wait is pending. Bytes that came then and
// were read without a wait leave such an event behind, which must not end the next wait.
TEST_F(ModelPort, AnEventWhoseBytesWereReadDoesNotEndTheNextWait) {
  std::thread device([&] {
    if (soon([&] { return model->eventWaitPending(); }))
      peer->send("a");
  });
  EXPECT_TRUE(serial.CanRead(5000));
  device.join();
  EXPECT_EQ(serial.RecvPacket(0), "a");
  peer->send("b");
  ASSERT_TRUE(soon([&] { return serial.WaitingData() == 1; }));
  EXPECT_EQ(serial.RecvPacket(0), "b");

  const auto start = SteadyClock::now();
  EXPECT_FALSE(serial.CanRead(300));
  EXPECT_GE(since(start), 250ms);
}

}  // namespace
}  // namespace quillet::test
