#include <gtest/gtest.h>

#include "tests/engine/EngineFixture.h"

namespace quillet::test {
namespace {

class Pacing : public ::testing::Test {
 protected:
  Pacing() {
    serial.SetOnStatus([this](TBlockSerial*, THookSerialReason reason, const std::string& value) {
      if (reason == HR_Wait)
        waits.push_back(value);
    });
  }
  FakeClock clock{10'000};
  std::vector<std::string> waits;
  ProbeSerial serial;
};

TEST_F(Pacing, NextTransferWaitsForTheTimeTheLastOneEarned) {
  serial.SetBandwidth(500);
  serial.paceSend(1000);  // 2000 ms at 500 bytes per second
  EXPECT_TRUE(waits.empty());
  EXPECT_EQ(serial.nextSend(), 12'000u);
  clock.advance(300);
  serial.paceSend(1000);
  EXPECT_EQ(waits, (std::vector<std::string>{"1700"}));
  EXPECT_EQ(clock.sleeps(), (std::vector<std::uint32_t>{1700}));
  EXPECT_EQ(serial.nextSend(), 14'000u);  // from the tick after the sleep
  clock.advance(2500);
  serial.paceSend(1);
  EXPECT_EQ(waits.size(), 1u);
}

TEST_F(Pacing, DirectionsArePacedApart) {
  serial.SetBandwidth(100);
  serial.paceSend(100);
  serial.paceRecv(10);
  EXPECT_TRUE(waits.empty());
  serial.paceRecv(10);
  EXPECT_EQ(waits, (std::vector<std::string>{"100"}));
  EXPECT_EQ(serial.nextSend(), 11'000u);
}

TEST_F(Pacing, NoLimitNeitherWaitsNorMovesTheDeadline) {
  for (int limit : {0, -1}) {
    std::uint32_t next = 99'999;
    serial.LimitBandwidth(1000, limit, next);
    EXPECT_EQ(next, 99'999u);
  }
  serial.SetBandwidth(10);
  serial.paceSend(100);
  serial.SetBandwidth(0);  // off at once, whatever the deadline says
  serial.paceSend(100);
  EXPECT_TRUE(waits.empty());
  EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(Pacing, TheTickWrapNeitherStallsNorSkipsAWait) {
  serial.SetBandwidth(1000);
  // The deadline lies just past the wrap: it is still ahead.
  clock.set(0xFFFFFFFFu - 99);
  serial.paceSend(100);
  EXPECT_EQ(serial.nextSend(), 0u);
  clock.advance(50);
  serial.paceSend(50);
  EXPECT_EQ(waits, (std::vector<std::string>{"50"}));

  // The deadline lay before the wrap and has long passed: no wait of weeks.
  waits.clear();
  clock.set(0xFFFFFFFFu - 99);
  serial.paceRecv(50);
  clock.advance(300);
  serial.paceRecv(50);
  EXPECT_TRUE(waits.empty());
  EXPECT_EQ(clock.sleeps(), (std::vector<std::uint32_t>{50}));
}

}  // namespace
}  // namespace quillet::test
