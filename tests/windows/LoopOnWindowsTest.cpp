// The engine on loop:// where the loopback is the in-memory one: data, waits and settings.
// Its modem lines are checked at the layer by tests/os/LoopDeviceTest.cpp, built here too.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "engine/BlockSerial.h"
#include "engine/os/Comm_p.h"
#include "tests/os/PortTest.h"

namespace quillet::test {
namespace {

using namespace std::chrono_literals;

// Each test gets its own freshly opened loopback; a failed open is fatal in SetUp, so the test
// body does not run.
class LoopPort : public ::testing::Test {
 protected:
  void SetUp() override {
    serial.Connect("loop://");
    ASSERT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
  }
  TBlockSerial serial;
};

TEST_F(LoopPort, WhatIsSentComesBackAndWaitsEndOnIt) {
  serial.Config(115200, 8, 'N', SB1, false, false);
  ASSERT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
  auto start = std::chrono::steady_clock::now();
  // Nothing has been sent yet, so the wait must run its full 100 ms; the 90 ms bound leaves room
  // for timer granularity.
  EXPECT_FALSE(serial.CanRead(100));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 90ms);
  serial.SendString("AT\r\n");
  EXPECT_TRUE(serial.CanRead(1000));
  EXPECT_EQ(serial.RecvString(1000), "AT");
  EXPECT_TRUE(serial.CanWrite(1000));
  // Windows allows 1.5 stop bits only with 5 data bits, so asking for them with 8 is refused.
  serial.Config(9600, 8, 'N', SB1andHalf, false, false);
  EXPECT_EQ(serial.LastError(), ERROR_INVALID_PARAMETER);
}

// One thread's new mask and wait leave another thread's pending wait alone.
TEST(LoopEventWaits, EachThreadWaitsForItsOwnMask) {
  Owned port{os::createFile("loop://")};
  Owned event{os::createEvent()};
  ASSERT_TRUE(port.valid());
  ASSERT_TRUE(os::setCommMask(port.get(), os::EvRxChar));
  // Starts as a value other than EvRxChar, so the last check shows that the finished wait wrote
  // it.
  std::uint32_t received = 0xFFFF;
  os::Overlapped record{event.get()};
  ASSERT_FALSE(os::waitCommEvent(port.get(), received, record));
  ASSERT_EQ(os::getLastError(), os::ErrorIoPending);

  auto other = std::async(std::launch::async, [&] {
    Owned otherEvent{os::createEvent()};
    std::uint32_t drained = 0;
    os::Overlapped otherRecord{otherEvent.get()};
    os::setCommMask(port.get(), os::EvTxEmpty);
    // Nothing is queued for sending, so this wait is expected to finish at once; one left pending
    // returns 0 and fails the comparison below.
    bool done = os::waitCommEvent(port.get(), drained, otherRecord);
    return done ? drained : 0u;
  });
  EXPECT_EQ(other.get(), os::EvTxEmpty);
  EXPECT_EQ(os::waitForSingleObject(event.get(), 50), os::WaitTimeout) << "ended by the other";

  std::uint32_t count = 0;
  os::Overlapped write{};
  // The byte loops back as received data and ends the first wait, although the mask set last was
  // EvTxEmpty.
  ASSERT_TRUE(os::writeFile(port.get(), "x", 1, count, write));
  EXPECT_EQ(os::waitForSingleObject(event.get(), 5000), os::WaitObject0);
  EXPECT_TRUE(os::getOverlappedResult(port.get(), record, count, true));
  EXPECT_EQ(received, os::EvRxChar);
}

}  // namespace
}  // namespace quillet::test
