// A read takes more from the kernel than its caller asked for: the rest must stay received
// input, first in line, counted, seen by every wait for input and dropped only by a purge.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "tests/os/PortTest.h"
#include "tests/support/Pty.h"

namespace quillet::test {
namespace {

using namespace std::chrono_literals;

class ReadAhead : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(port.valid()) << os::getLastError(); }

  // Sends `bytes` from the device and waits until all of them are counted as received.
  void arrive(const std::string& bytes) {
    const std::uint32_t before = queues(port.get()).cbInQue;
    pty.send(bytes);
    for (int i = 0; i < 2000 && queues(port.get()).cbInQue < before + bytes.size(); ++i)
      std::this_thread::sleep_for(1ms);
    ASSERT_EQ(queues(port.get()).cbInQue, before + bytes.size());
  }

  std::string read(std::uint32_t length) {
    std::string buffer(length, '\0');
    os::Overlapped record{};
    std::uint32_t count = 0;
    EXPECT_TRUE(os::readFile(port.get(), buffer.data(), length, count, record));
    buffer.resize(count);
    return buffer;
  }

  // A wait for input made on a thread of its own, with its own event mask.
  bool inputEndsAWaitOnAnotherThread() {
    return std::async(std::launch::async,
                      [this] {
                        Owned event(os::createEvent());
                        os::setCommMask(port.get(), os::EvRxChar);
                        std::uint32_t mask = 0;
                        os::Overlapped record{event.get()};
                        if (!os::waitCommEvent(port.get(), mask, record) &&
                            os::waitForSingleObject(event.get(), 200) != os::WaitObject0)
                          return false;
                        os::setCommMask(port.get(), 0);
                        std::uint32_t ignored = 0;
                        os::getOverlappedResult(port.get(), record, ignored, true);
                        return mask == os::EvRxChar;
                      })
        .get();
  }

  Pty pty;
  Owned port{os::createFile(pty.slavePath())};
};

TEST_F(ReadAhead, WhatAReadLeftComesNextInOrderAndCounts) {
  ASSERT_NO_FATAL_FAILURE(arrive("abcdef"));
  EXPECT_EQ(read(2), "ab");
  EXPECT_EQ(queues(port.get()).cbInQue, 4u);
  ASSERT_NO_FATAL_FAILURE(arrive("gh"));
  EXPECT_EQ(read(3), "cde");
  EXPECT_EQ(read(3), "fgh");
  EXPECT_EQ(queues(port.get()).cbInQue, 0u);
}

TEST_F(ReadAhead, WhatAReadLeftEndsAnotherThreadsWait) {
  ASSERT_NO_FATAL_FAILURE(arrive("xyz"));
  EXPECT_EQ(read(1), "x");
  EXPECT_TRUE(inputEndsAWaitOnAnotherThread());
  EXPECT_EQ(read(2), "yz");
  EXPECT_FALSE(inputEndsAWaitOnAnotherThread());
}

TEST_F(ReadAhead, WhatACountTookIsCountedWithLaterInputAndComesFirst) {
  ASSERT_NO_FATAL_FAILURE(arrive("abc"));
  EXPECT_TRUE(inputEndsAWaitOnAnotherThread());
  ASSERT_NO_FATAL_FAILURE(arrive("de"));
  EXPECT_EQ(queues(port.get()).cbInQue, 5u);
  EXPECT_EQ(read(5), "abcde");
  EXPECT_FALSE(inputEndsAWaitOnAnotherThread());
}

// The count right after a wait that took the input in trusts that wait; one made after a pause
// must still see what came meanwhile.
TEST_F(ReadAhead, ACountAfterAWaitSeesInputThatCameSinceTheWait) {
  pty.send("abc");
  ASSERT_EQ(os::waitCommInput(port.get(), 2000), os::WaitObject0);
  pty.send("de");
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(queues(port.get()).cbInQue, 5u);
  EXPECT_EQ(read(5), "abcde");
}

TEST_F(ReadAhead, PurgeOfTheInputDropsWhatAReadLeft) {
  ASSERT_NO_FATAL_FAILURE(arrive("stale"));
  EXPECT_EQ(read(1), "s");
  ASSERT_TRUE(os::purgeComm(port.get(), os::PurgeRxClear));
  EXPECT_EQ(queues(port.get()).cbInQue, 0u);
  ASSERT_NO_FATAL_FAILURE(arrive("new"));
  EXPECT_EQ(read(3), "new");
}

}  // namespace
}  // namespace quillet::test
