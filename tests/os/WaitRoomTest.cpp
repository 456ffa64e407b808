// The bookkeeping of event waits that every backend shares: the room it takes for the waits.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "engine/os/EventWaits_p.h"
#include "tests/support/AllocationProbe.h"

namespace quillet::test {
namespace {

// One wait of the calling thread, begun, completed and collected as a port's reader does it
// after each sleep.
void waitOnce(os::EventWaits& waits, const std::shared_ptr<os::Event>& event) {
  std::uint32_t mask = 0;
  const os::Overlapped record{};
  waits.setCallerMask(os::EvRxChar);
  os::EventWaits::Wait* wait = waits.begin(record, mask, event);
  ASSERT_NE(wait, nullptr);
  os::EventWaits::complete(*wait, os::EvRxChar);
  waits.erase(wait);
}

TEST(WaitRoom, AWaitAfterEachSleepAsksForNoMemory) {
  os::EventWaits waits;
  auto event = std::make_shared<os::Event>();
  AllocationProbe probe;
  for (int round = 0; round < 100; ++round)
    waitOnce(waits, event);
  EXPECT_EQ(probe.largest(), 0u);
}

TEST(WaitRoom, APendingWaitStaysWhereItIsWhileOthersComeAndGo) {
  os::EventWaits waits;
  auto pendingEvent = std::make_shared<os::Event>();
  std::uint32_t mask = 0xFFFF;
  const os::Overlapped record{};
  waits.setCallerMask(os::EvTxEmpty);
  os::EventWaits::Wait* pending = waits.begin(record, mask, pendingEvent);
  ASSERT_NE(pending, nullptr);
  // More threads than the room was made for, each waiting a few times.
  std::vector<std::thread> others;
  for (std::size_t i = 0; i < 2 * os::EventWaits::WaitingThreads; ++i) {
    others.emplace_back([&waits] {
      auto event = std::make_shared<os::Event>();
      for (int round = 0; round < 3; ++round)
        waitOnce(waits, event);
    });
    others.back().join();
  }
  EXPECT_EQ(waits.pendingOfCaller(), pending);
  EXPECT_EQ(pending->wanted, os::EvTxEmpty);
  EXPECT_EQ(pending->record, &record);
  EXPECT_EQ(mask, 0xFFFFu);
  EXPECT_TRUE(waits.setCallerMask(0));
  EXPECT_EQ(mask, 0u);
  EXPECT_TRUE(pendingEvent->isSet());
}

}  // namespace
}  // namespace quillet::test
