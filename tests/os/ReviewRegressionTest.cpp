// Faults found in review of the operating-system layer, each kept here with the case that
// showed it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "tests/os/PortTest.h"

namespace os = quillet::os;

namespace {

using os_test::Owned;
using namespace std::chrono_literals;

// One thread waits for received data; another thread sets a new mask, which ends the first
// wait, and then starts a wait of its own. The first thread must come back at once, not wait
// on behind the second thread's wait until its own time runs out.
TEST(EventWaitHandOver, WaitEndedByAnotherThreadsMaskReturnsWhileTheNewWaitGoesOn) {
  Owned port{os::createFile("loop://")};
  Owned first{os::createEvent()};
  Owned second{os::createEvent()};
  ASSERT_TRUE(port.valid());

  ASSERT_TRUE(os::setCommMask(port.get(), os::EvRxChar));
  std::uint32_t firstMask = 0xFFFF;
  os::Overlapped firstRecord{first.get()};
  ASSERT_FALSE(os::waitCommEvent(port.get(), firstMask, firstRecord));
  ASSERT_EQ(os::getLastError(), os::ErrorIoPending);
  auto firstWait =
      std::async(std::launch::async, [&] { return os::waitForSingleObject(first.get(), 20000); });
  // Gives the first thread time to be inside its wait; the outcome does not depend on it.
  std::this_thread::sleep_for(20ms);

  ASSERT_TRUE(os::setCommMask(port.get(), os::EvRxChar));
  std::uint32_t secondMask = 0xFFFF;
  os::Overlapped secondRecord{second.get()};
  ASSERT_FALSE(os::waitCommEvent(port.get(), secondMask, secondRecord));
  ASSERT_EQ(os::getLastError(), os::ErrorIoPending);

  const bool returned = firstWait.wait_for(5s) == std::future_status::ready;
  std::uint32_t count = 0;
  const bool secondStillPending =
      !os::getOverlappedResult(port.get(), secondRecord, count, false) &&
      os::getLastError() == os::ErrorIoPending;
  os::setCommMask(port.get(), 0);  // ends both waits, so the test never hangs
  EXPECT_TRUE(returned);
  EXPECT_EQ(firstWait.get(), os::WaitObject0);
  EXPECT_EQ(firstMask, 0u);
  EXPECT_TRUE(secondStillPending);
}

}  // namespace
