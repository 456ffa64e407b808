#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/engine/EngineFixture.h"

namespace quillet::test {
namespace {

using PacedSendingTest = FakePortTest;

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

// A deadline that the caller set itself is waited for as far as it lies ahead, in both forms of
// the call; one that lies behind (a zero one late in the tick's range too), or that the tick's
// wrap left weeks ahead, is no wait.
TEST_F(Pacing, ACallersOwnDeadlineIsWaitedFor) {
  struct Case {
    const char* label;
    std::uint32_t now;
    std::uint32_t next;
    std::vector<std::uint32_t> sleeps;
  };
  const Case cases[] = {
      {"300 ms ahead", 10'000, 10'300, {300}},
      {"behind", 10'000, 9'000, {}},
      {"a fresh deadline late in the tick's range", 0xF0000000u, 0, {}},
      {"left weeks ahead by the wrap", 5, 0xFFFFFF00u, {}},
  };
  for (const Case& c : cases) {
    for (const bool threeArguments : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (threeArguments ? ", three arguments" : ""));
      waits.clear();
      clock.set(c.now);
      const std::size_t sleptBefore = clock.sleeps().size();
      std::uint32_t next = c.next;
      if (threeArguments)
        serial.LimitBandwidth(0, 1000, next);
      else
        serial.LimitBandwidth(0, 1000, next, TBlockSerial::Direction::Other);
      const std::vector<std::uint32_t> sleeps = clock.sleeps();
      EXPECT_EQ(std::vector<std::uint32_t>(
                    sleeps.begin() + static_cast<std::ptrdiff_t>(sleptBefore), sleeps.end()),
                c.sleeps);
      std::vector<std::string> reported;
      for (const std::uint32_t sleep : c.sleeps)
        reported.push_back(std::to_string(sleep));
      EXPECT_EQ(waits, reported);
    }
  }
}

// Over many transfers, the rate that comes out is the limit: small sends carry the part of a
// millisecond they earned over to the next, large ones wait their whole time.
TEST_F(PacedSendingTest, LongRunRateKeepsToTheLimit) {
  struct Case {
    int chunk, limit;
  };
  const Case cases[] = {{1, 1000},  {3, 3000},     {1, 3000},  {7, 1000},
                        {1, 11520}, {4096, 11520}, {1000, 500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.chunk) + " bytes at " + std::to_string(c.limit) + " B/s");
    serial.SetBandwidth(c.limit);
    clock->advance(100'000);  // whatever came before is long past
    const std::string chunk(static_cast<std::size_t>(c.chunk), 'x');
    const std::int64_t sends = std::max<std::int64_t>(3 * c.limit / c.chunk, 3);
    const std::uint32_t start = clock->now();
    for (std::int64_t i = 0; i < sends; ++i)
      ASSERT_EQ(serial.SendBuffer(chunk.data(), c.chunk), c.chunk);
    // The last send goes out at once; what it earned delays only the next one.
    const std::int64_t ideal = (sends - 1) * c.chunk * 1000 / c.limit;
    EXPECT_LE(std::abs(std::int64_t{clock->now() - start} - ideal), 1) << "ideal " << ideal;
    device->takeWritten();
    takeEvents();
  }
}

}  // namespace
}  // namespace quillet::test
