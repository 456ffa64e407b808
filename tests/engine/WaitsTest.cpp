// Readiness waits and queue counts against the scripted device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "engine/os/Host_p.h"
#include "tests/engine/EngineFixture.h"

namespace quillet::test {
namespace {

using namespace std::chrono_literals;

bool contains(const std::vector<std::string>& calls, const std::string& call) {
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// Polls until `done` holds; the device is played by another thread.
void waitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 5000 && !done(); ++i)
    std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(done());
}

using WaitsTest = FakePortTest;
using WaitsRealTimeTest = RealTimeFakePortTest;

TEST_F(WaitsTest, CanReadExAnswersFromTheLookAheadWithoutThePort) {
  serial.SetLineBuffer("abc");
  EXPECT_TRUE(serial.CanReadEx(100));
  EXPECT_TRUE(takeCalls().empty());
  EXPECT_TRUE(takeEvents().empty());

  // CanRead looks at the port only: it waits its time-out and finds nothing.
  std::uint32_t before = clock->now();
  EXPECT_FALSE(serial.CanRead(100));
  EXPECT_EQ(clock->now() - before, 100u);
  EXPECT_TRUE(takeEvents().empty());
  EXPECT_EQ(serial.LineBuffer(), "abc");
}

TEST_F(WaitsTest, CanReadWithQueuedInputReportsAtOnce) {
  device->pushInput("hello");
  const std::uint32_t before = clock->now();
  EXPECT_TRUE(serial.CanRead(1000));
  EXPECT_EQ(clock->now(), before);
  EXPECT_EQ(takeEvents(), (Events{{HR_CanRead, ""}}));
  EXPECT_TRUE(serial.CanReadEx(0));
  EXPECT_EQ(serial.LastError(), sOK);
}

TEST_F(WaitsTest, WaitingDataExCountsTheLookAheadFirst) {
  device->pushInput("0123456789");
  serial.SetLineBuffer("abc");
  EXPECT_EQ(serial.WaitingDataEx(), 3);
  EXPECT_EQ(serial.WaitingData(), 10);
  serial.SetLineBuffer("");
  EXPECT_EQ(serial.WaitingDataEx(), 10);
}

TEST_F(WaitsTest, FailedQueueQueriesGiveZeroWithTheOsError) {
  const std::vector<std::pair<const char*, std::function<int()>>> queries = {
      {"WaitingData", [&] { return serial.WaitingData(); }},
      {"SendingData", [&] { return serial.SendingData(); }},
  };
  device->pushInput("abc");
  for (const auto& [name, query] : queries) {
    SCOPED_TRACE(name);
    device->failNext(Call::ClearCommError, EIO);
    EXPECT_EQ(query(), 0);
    EXPECT_EQ(serial.LastError(), EIO);
    EXPECT_EQ(serial.LastErrorDesc(), TBlockSerial::GetErrorDesc(EIO));

    serial.SetRaiseExcept(true);
    device->failNext(Call::ClearCommError, EIO);
    EXPECT_THROW(query(), EBrindleError);
    serial.SetRaiseExcept(false);
  }
}

TEST(WaitsOnClosedEngine, ReportTheInvalidHandle) {
  TBlockSerial serial;
  EXPECT_FALSE(serial.CanRead(0));
  EXPECT_EQ(serial.LastError(), os::host::ErrorBadHandle);
  EXPECT_FALSE(serial.CanReadEx(0));
  // No queue to look at is no empty queue.
  EXPECT_FALSE(serial.CanWrite(0));
  EXPECT_EQ(serial.LastError(), os::host::ErrorBadHandle);
  EXPECT_EQ(serial.WaitingDataEx(), 0);
}

TEST_F(WaitsTest, CanEventLeavesNoMaskOnAnyPath) {
  struct Case {
    const char* name;
    std::uint32_t event;
    std::function<void()> script;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"data already queued", os::EvRxChar, [&] { device->pushInput("x"); }, true},
      {"nothing comes", os::EvRxChar, [] {}, false},
      {"output never empties", os::EvTxEmpty, [] {}, false},
      {"the wait fails", os::EvRxChar, [&] { device->failNext(Call::WaitCommEvent, EIO); }, false},
      {"mask and queue fail", os::EvRxChar,
       [&] {
         device->failNext(Call::SetCommMask, EIO);
         device->failNext(Call::ClearCommError, EIO);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serial.Purge();
    c.script();
    EXPECT_EQ(serial.CanEvent(c.event, 50), c.expected);
    EXPECT_EQ(device->commMask(), 0u);
  }
}

TEST_F(WaitsTest, CanWriteWithAnEmptyOutputQueueReportsAtOnce) {
  EXPECT_TRUE(serial.CanWrite(255));
  EXPECT_FALSE(contains(takeCalls(), "waitCommEvent"));
  EXPECT_EQ(takeEvents(), (Events{{HR_CanWrite, ""}}));
}

TEST_F(WaitsRealTimeTest, CanReadEndsWhenDataArrivesDuringTheWait) {
  auto waiting = std::async(std::launch::async, [&] { return serial.CanRead(10000); });
  waitFor([&] { return device->commMask() == os::EvRxChar; });
  device->pushInput("x");
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(waiting.get());
  EXPECT_EQ(takeEvents(), (Events{{HR_CanRead, ""}}));
}

TEST_F(WaitsRealTimeTest, CanWriteEndsWhenTheOutputDrains) {
  device->holdWrites(true);
  auto sending = std::async(std::launch::async, [&] { serial.SendString("abcd"); });
  waitFor([&] { return device->pendingWrite() == 4; });
  auto writable = std::async(std::launch::async, [&] { return serial.CanWrite(10000); });
  // Released only once the wait is pending: the device logs the wait under the same lock that
  // makes it pending, so a release that came earlier could never complete it.
  waitFor([&] {
    auto calls = device->calls();
    return std::find(calls.begin(), calls.end(), "waitCommEvent") != calls.end();
  });
  device->holdWrites(false);
  ASSERT_EQ(writable.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(writable.get());
  sending.get();
  EXPECT_EQ(device->written(), "abcd");
}

// The reader thread of a component waits in CanReadEx while the other thread works the port:
// that thread's own masks and waits leave the reader's wait pending, both threads' work goes
// through, and the reader's wait ends on the input it waits for.
TEST_F(WaitsRealTimeTest, AnotherThreadsMaskLeavesAPendingWaitToItsInput) {
  auto reader = std::async(std::launch::async, [&] { return serial.CanReadEx(20000); });
  waitFor([&] { return device->commMask() == os::EvRxChar; });
  serial.SendString("ping");
  EXPECT_FALSE(serial.CanEvent(os::EvTxEmpty, 0));
  EXPECT_EQ(reader.wait_for(50ms), std::future_status::timeout);
  device->pushInput("pong");
  ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(reader.get());
  EXPECT_EQ(device->written(), "ping");
  EXPECT_EQ(device->commMask(), 0u);
}

}  // namespace
}  // namespace quillet::test
