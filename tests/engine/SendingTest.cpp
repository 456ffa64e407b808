// Sending against the scripted device: the bytes on the line, one OS write per send, the
// status events, time-outs and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <limits>
#include <thread>

#include "tests/engine/EngineFixture.h"

namespace quillet::test {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> writesIn(const std::vector<std::string>& calls) {
  std::vector<std::string> writes;
  std::copy_if(calls.begin(), calls.end(), std::back_inserter(writes),
               [](const std::string& call) { return call.starts_with("write "); });
  return writes;
}

using SendingTest = FakePortTest;
using SendingRealTimeTest = RealTimeFakePortTest;

TEST_F(SendingTest, EachFormPutsItsBytesOnTheLineInOneWritePerBlock) {
  struct Case {
    const char* name;
    std::function<void()> send;
    std::string bytes;
    std::vector<std::string> writes;
  };
  const std::vector<Case> cases = {
      {"string", [&] { serial.SendString("AB"); }, "AB", {"write 2"}},
      {"empty string", [&] { serial.SendString(""); }, "", {"write 0"}},
      {"binary string",
       [&] { serial.SendString(std::string("\0\xff\x80", 3)); },
       std::string("\0\xff\x80", 3),
       {"write 3"}},
      {"byte", [&] { serial.SendByte(0xA5); }, "\xa5", {"write 1"}},
      {"integer 1", [&] { serial.SendInteger(1); }, std::string("\x01\0\0\0", 4), {"write 4"}},
      {"integer -2", [&] { serial.SendInteger(-2); }, "\xfe\xff\xff\xff", {"write 4"}},
      {"block",
       [&] { serial.SendBlock("abc"); },
       std::string("\x03\0\0\0abc", 7),
       {"write 4", "write 3"}},
      {"empty block", [&] { serial.SendBlock(""); }, std::string(4, '\0'), {"write 4", "write 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.send();
    EXPECT_EQ(serial.LastError(), sOK);
    EXPECT_EQ(device->takeWritten(), c.bytes);
    EXPECT_EQ(writesIn(takeCalls()), c.writes);
    Events expected;
    for (const auto& write : c.writes)
      expected.emplace_back(HR_WriteCount, write.substr(6));
    EXPECT_EQ(takeEvents(), expected);
  }
}

TEST_F(SendingTest, SendBufferReturnsTheCount) {
  EXPECT_EQ(serial.SendBuffer("hello", 5), 5);
  EXPECT_EQ(device->takeWritten(), "hello");
}

TEST_F(SendingTest, SendBufferSendsNothingForANegativeLength) {
  EXPECT_EQ(serial.SendBuffer("hello", -1), 0);
  EXPECT_EQ(device->takeWritten(), "");
  EXPECT_EQ(serial.LastError(), sOK);
}

TEST_F(SendingTest, APendingWritePastTheDeadlockTimeoutIsAbortedForGood) {
  serial.SetDeadlockTimeout(500);
  device->holdWrites(true);
  std::uint32_t before = clock->now();
  EXPECT_EQ(serial.SendBuffer("abc", 3), 0);
  EXPECT_EQ(serial.LastError(), ErrTimeout);
  EXPECT_EQ(serial.LastErrorDesc(), "Timeout during operation");
  EXPECT_EQ(clock->now() - before, 500u);
  EXPECT_EQ(takeEvents(), (Events{{HR_WriteCount, "0"}}));
  EXPECT_EQ(device->pendingWrite(), 0u);

  device->holdWrites(false);
  serial.SendString("ok");
  EXPECT_EQ(serial.LastError(), sOK);
  EXPECT_EQ(device->written(), "ok");
}

TEST_F(SendingTest, WithRaiseExceptATimedOutWriteThrowsInPlaceOfTheCount) {
  serial.SetDeadlockTimeout(10);
  serial.SetRaiseExcept(true);
  device->holdWrites(true);
  try {
    serial.SendString("abc");
    FAIL() << "no exception";
  } catch (const EBrindleError& e) {
    EXPECT_EQ(e.ErrorCode, ErrTimeout);
    EXPECT_STREQ(e.what(), "Communication error 9997: Timeout during operation");
  }
  EXPECT_TRUE(takeEvents().empty());
}

TEST_F(SendingTest, AFailingWriteLeavesTheOsError) {
  device->failNext(Call::Write, EIO);
  serial.SendString("abc");
  EXPECT_EQ(serial.LastError(), EIO);
  EXPECT_EQ(serial.LastErrorDesc(), TBlockSerial::GetErrorDesc(EIO));
  EXPECT_EQ(device->written(), "");
  EXPECT_EQ(takeEvents(), (Events{{HR_WriteCount, "0"}}));
}

TEST_F(SendingTest, DriverErrorFlagsAfterAWriteBecomeTheLastError) {
  const std::vector<std::pair<std::uint32_t, int>> cases = {
      {os::CeFrame, ErrFrame},
      {os::CeOverrun, ErrOverrun},
      {os::CeRxOver, ErrRxOver},
      {os::CeFrame | os::CeRxParity, ErrRxParity},
      {os::CeTxFull | os::CeFrame | os::CeRxOver, ErrTxFull},
  };
  for (const auto& [flags, code] : cases) {
    SCOPED_TRACE(flags);
    device->raiseErrors(flags);
    serial.SendString("x");
    EXPECT_EQ(serial.LastError(), code);
    // Only the code changes; the text stays that of the write's own outcome.
    EXPECT_EQ(serial.LastErrorDesc(), "OK");
  }
  EXPECT_EQ(device->written(), "xxxxx");
}

// The wait ends in time because the device vanished, not because the write went out.
TEST_F(SendingRealTimeTest, AWriteThatFailsWhilePendingIsNoSuccess) {
  device->holdWrites(true);
  // The outcome is the sending thread's own.
  auto sending = std::async(std::launch::async, [&] {
    int sent = serial.SendBuffer("abc", 3);
    return std::pair{sent, serial.LastError()};
  });
  for (int i = 0; i < 5000 && device->pendingWrite() == 0; ++i)
    std::this_thread::sleep_for(1ms);
  device->hangUp();
  ASSERT_EQ(sending.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(sending.get(), std::pair(0, EIO));
  EXPECT_EQ(device->written(), "");
}

// Takes every piece that the long-data path hands to SendBuffer, without touching its bytes, so
// that sends of several GiB need no memory.
class PieceRecorder : public ProbeSerial {
 public:
  int SendBuffer(const void* buffer, int length) override {
    pieces.emplace_back(static_cast<const char*>(buffer), length);
    return pieces.size() == shortPiece ? length / 2 : length;
  }
  std::vector<std::pair<const char*, int>> pieces;
  std::size_t shortPiece = 0;  // the piece (from 1) that goes out only half
};

TEST(LongSends, DataBeyondOneWriteGoesOutInPiecesInOrder) {
  constexpr std::size_t kMost = std::numeric_limits<int>::max();
  // An address far from anything, never read: only the piece boundaries are looked at.
  const char* base = reinterpret_cast<const char*>(std::uintptr_t{1} << 40);
  struct Case {
    std::size_t size;
    std::vector<int> pieces;
  };
  const std::vector<Case> cases{
      {0, {0}},
      {kMost, {static_cast<int>(kMost)}},
      {kMost + 1, {static_cast<int>(kMost), 1}},
      {(std::size_t{4} << 30) + 5, {static_cast<int>(kMost), static_cast<int>(kMost), 7}},
  };
  for (const Case& c : cases) {
    PieceRecorder serial;
    serial.sendBytes(base, c.size);
    std::vector<int> lengths;
    const char* expectedStart = base;
    for (const auto& [start, length] : serial.pieces) {
      EXPECT_EQ(start, expectedStart) << c.size;
      expectedStart += length;
      lengths.push_back(length);
    }
    EXPECT_EQ(lengths, c.pieces) << c.size;
  }
}

TEST(LongSends, APieceThatFallsShortEndsTheSend) {
  PieceRecorder serial;
  serial.shortPiece = 1;
  serial.sendBytes(reinterpret_cast<const char*>(std::uintptr_t{1} << 40), std::size_t{5} << 30);
  EXPECT_EQ(serial.pieces.size(), 1u);
}

TEST_F(SendingTest, ABlockTooLongForItsPrefixIsRefused) {
  constexpr std::size_t kLongest = std::numeric_limits<std::int32_t>::max();
  EXPECT_FALSE(serial.refuseBlockLength(kLongest));
  EXPECT_EQ(serial.LastError(), sOK);
  EXPECT_TRUE(serial.refuseBlockLength(kLongest + 1));
  EXPECT_EQ(serial.LastError(), ErrWrongParameter);
  serial.SetRaiseExcept(true);
  EXPECT_THROW(serial.refuseBlockLength(std::size_t{4} << 30), EBrindleError);
  EXPECT_EQ(device->written(), "");
  EXPECT_TRUE(takeEvents().empty());
}

}  // namespace
}  // namespace quillet::test
