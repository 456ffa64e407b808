// loop://: the in-process loopback port.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "engine/os/Host_p.h"
#include "tests/os/PortTest.h"

namespace quillet::test {
namespace {

using namespace std::chrono_literals;

// Every test opens a loopback port of its own through the port member, before SetUp runs; the
// fatal assertion there keeps the test body from working on a handle that did not open.
class Loop : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(port.valid()) << os::getLastError(); }

  // Ask only for as many bytes as are already queued. A longer read would stay pending past the
  // life of the local buffer and record; it comes back here as the failure text, which no expected
  // string matches.
  std::string readAll(std::uint32_t length) {
    std::string buffer(length, '\0');
    os::Overlapped record{};
    std::uint32_t count = 0;
    if (!os::readFile(port.get(), buffer.data(), length, count, record))
      return "(failed " + std::to_string(os::getLastError()) + ")";
    return buffer.substr(0, count);
  }

  std::uint32_t modem() {
    // Starts non-zero, so that a call which succeeds without filling it in cannot pass for all
    // lines off.
    std::uint32_t status = 0xDEAD;
    EXPECT_TRUE(os::getCommModemStatus(port.get(), status));
    return status;
  }

  Owned port{os::createFile("loop://")};
};

TEST_F(Loop, WhatIsWrittenComesBack) {
  os::Overlapped record{};
  std::uint32_t count = 0;
  ASSERT_TRUE(os::writeFile(port.get(), "ping\r\n", 6, count, record));
  EXPECT_EQ(count, 6u);
  EXPECT_EQ(queues(port.get()).cbInQue, 6u);
  EXPECT_EQ(queues(port.get()).cbOutQue, 0u);
  EXPECT_EQ(readAll(6), "ping\r\n");
  EXPECT_EQ(queues(port.get()).cbInQue, 0u);

  std::uint32_t errors = 7;
  EXPECT_TRUE(os::clearCommError(port.get(), errors, nullptr));
  EXPECT_EQ(errors, 0u);
  os::LineErrorCounts counts{1, 1, 1, 1, 1};
  EXPECT_TRUE(os::getLineErrorCounts(port.get(), counts));
  EXPECT_EQ(counts, os::LineErrorCounts{});
  EXPECT_TRUE(os::flushFileBuffers(port.get(), 1000));
}

TEST_F(Loop, OutputLinesDriveTheInputLines) {
  struct Step {
    std::uint32_t function;
    std::uint32_t status;
  };
  EXPECT_EQ(modem(), 0u);
  // The steps build on each other: after SetRts and SetDtr all three inputs are on, and ClrRts
  // then takes away CTS alone, because DSR and RLSD follow DTR.
  const Step steps[] = {
      {os::SetRts, os::MsCtsOn},
      {os::SetDtr, os::MsCtsOn | os::MsDsrOn | os::MsRlsdOn},
      {os::ClrRts, os::MsDsrOn | os::MsRlsdOn},
      {os::ClrDtr, 0},
  };
  for (const Step& step : steps) {
    ASSERT_TRUE(os::escapeCommFunction(port.get(), step.function));
    EXPECT_EQ(modem(), step.status) << "after " << step.function;
  }
  EXPECT_FALSE(os::escapeCommFunction(port.get(), 10));
  EXPECT_EQ(os::getLastError(), os::host::ErrorInvalidArgument);
  EXPECT_TRUE(os::setCommBreak(port.get()));
  EXPECT_TRUE(os::clearCommBreak(port.get()));
}

TEST_F(Loop, TheBlocksControlFieldsDriveTheLines) {
  struct Case {
    std::uint32_t flags;
    std::uint32_t status;
  };
  const Case cases[] = {
      {kConfiguredFlags, os::MsCtsOn | os::MsDsrOn | os::MsRlsdOn},  // both enabled
      {os::dcb::Binary, 0},                                          // both disabled
      {os::dcb::Binary | os::dcb::DtrControlEnable | os::dcb::RtsControlToggle,
       os::MsDsrOn | os::MsRlsdOn},  // RTS toggle rests low
  };
  for (const Case& c : cases) {
    os::Dcb dcb = configuredDcb();
    dcb.Flags = c.flags;
    dcb.EofChar = 26;
    ASSERT_TRUE(os::setCommState(port.get(), dcb));
    os::Dcb back{};
    ASSERT_TRUE(os::getCommState(port.get(), back));
    EXPECT_TRUE(sameDcb(back, dcb)) << std::hex << c.flags;
    EXPECT_EQ(modem(), c.status) << std::hex << c.flags;
  }
  // A refused block must change nothing: the state read before the failed call and the state read
  // after it have to match.
  os::Dcb kept{};
  os::getCommState(port.get(), kept);
  os::Dcb bad = kept;
  bad.StopBits = 1;
  EXPECT_FALSE(os::setCommState(port.get(), bad));
  EXPECT_EQ(os::getLastError(), os::host::ErrorInvalidArgument);
  os::Dcb after{};
  os::getCommState(port.get(), after);
  EXPECT_TRUE(sameDcb(after, kept));
}

TEST_F(Loop, WriteBeyondTheRoomWaitsForTheReader) {
  const std::uint32_t size = 3 << 20;
  std::string data(size, '\0');
  // i * 7 alone would repeat every 256 bytes; i / 251 shifts it, so byte 0 is 0 while byte 256 is
  // 1793, stored as 1. A block delivered twice or out of place therefore shows.
  for (std::uint32_t i = 0; i < size; ++i)
    data[i] = static_cast<char>(i * 7 + i / 251);
  // The record and data have to outlive the pending write, which goes on using them until
  // getOverlappedResult collects it.
  os::Overlapped out{};
  std::uint32_t count = 0;
  ASSERT_FALSE(os::writeFile(port.get(), data.data(), size, count, out));
  ASSERT_EQ(os::getLastError(), os::ErrorIoPending);
  os::ComStat first = queues(port.get());
  EXPECT_GE(first.cbInQue, 1u << 16);
  // A byte counts either as arrived input or as output still waiting, so the two add up to all
  // 3145728.
  EXPECT_EQ(first.cbInQue + first.cbOutQue, size);
  EXPECT_EQ(os::waitForSingleObject(port.get(), 20), os::WaitTimeout);

  std::string got;
  while (got.size() < size) {
    std::uint32_t waiting = queues(port.get()).cbInQue;
    got += readAll(waiting);
    os::waitForSingleObject(port.get(), 0);  // lets the write go on into the freed room
  }
  EXPECT_TRUE(os::getOverlappedResult(port.get(), out, count, false));
  EXPECT_EQ(count, size);
  // Compared as a bool, so that a mismatch does not print two strings of 3 MiB.
  EXPECT_TRUE(got == data);
}

TEST_F(Loop, PurgeEndsTheStuckWriteAsItClearsTheInput) {
  std::string data(3 << 20, 'p');
  os::Overlapped out{};
  std::uint32_t count = 0;
  ASSERT_FALSE(
      os::writeFile(port.get(), data.data(), static_cast<std::uint32_t>(data.size()), count, out));
  EXPECT_FALSE(os::flushFileBuffers(port.get(), 20));
  EXPECT_EQ(os::getLastError(), static_cast<int>(os::WaitTimeout));
  // Clearing the input makes room that the stuck write could run on into, so the purge has to
  // abort it as well: both queues end at 0, while count keeps the bytes moved before.
  ASSERT_TRUE(os::purgeComm(port.get(), 0xF));
  EXPECT_FALSE(os::getOverlappedResult(port.get(), out, count, true));
  EXPECT_EQ(os::getLastError(), os::ErrorOperationAborted);
  EXPECT_GT(count, 0u);
  EXPECT_EQ(queues(port.get()).cbInQue, 0u);
  EXPECT_EQ(queues(port.get()).cbOutQue, 0u);
}

TEST_F(Loop, ReceivedByteEndsTheThreadsOneEventWait) {
  Owned event(os::createEvent());
  ASSERT_TRUE(os::setCommMask(port.get(), os::EvRxChar));
  std::uint32_t mask = 0;
  os::Overlapped record{event.get()};
  ASSERT_FALSE(os::waitCommEvent(port.get(), mask, record));
  ASSERT_EQ(os::getLastError(), os::ErrorIoPending);
  std::uint32_t otherMask = 0;
  // The first wait is still pending, and a thread may have only one; the second is refused and
  // must leave the first able to receive the byte.
  os::Overlapped second{event.get()};
  EXPECT_FALSE(os::waitCommEvent(port.get(), otherMask, second)) << "one wait a thread";
  EXPECT_EQ(os::getLastError(), os::host::ErrorInvalidArgument);
  // The delay gives the main thread time to block on the event, so that the byte arrives in
  // mid-wait. The 10000 ms below is only a ceiling.
  std::thread writer([&] {
    std::this_thread::sleep_for(20ms);
    os::Overlapped out{};
    std::uint32_t count = 0;
    os::writeFile(port.get(), "!", 1, count, out);
  });
  EXPECT_EQ(os::waitForSingleObject(event.get(), 10000), os::WaitObject0);
  writer.join();
  EXPECT_EQ(mask, os::EvRxChar);
}

TEST(LoopPorts, EachOpenIsItsOwnPort) {
  Owned a(os::createFile("loop://"));
  Owned b(os::createFile("loop://"));
  ASSERT_TRUE(a.valid() && b.valid());
  os::Overlapped record{};
  std::uint32_t count = 0;
  // Both the data and DTR go to a alone, so a queue or lines shared between the two opens would
  // show on b.
  ASSERT_TRUE(os::writeFile(a.get(), "only a", 6, count, record));
  ASSERT_TRUE(os::escapeCommFunction(a.get(), os::SetDtr));
  EXPECT_EQ(queues(a.get()).cbInQue, 6u);
  EXPECT_EQ(queues(b.get()).cbInQue, 0u);
  std::uint32_t status = 0xFF;
  ASSERT_TRUE(os::getCommModemStatus(b.get(), status));
  EXPECT_EQ(status, 0u);
}

}  // namespace
}  // namespace quillet::test
