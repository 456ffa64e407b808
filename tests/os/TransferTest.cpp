// Overlapped reads and writes, purge and flush on a real pseudo-terminal.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "tests/os/PortTest.h"
#include "tests/support/Pty.h"

namespace quillet::test {
namespace {

using namespace std::chrono_literals;

// More than a pseudo-terminal takes while its master side does not read.
constexpr std::uint32_t kFlood = 1 << 20;

// Each test gets a fresh terminal, with `port` opened on its slave side and the test playing the
// device through `pty`. A pending transfer keeps using the caller's buffer and record, so both
// must outlive it; the flood's bytes are a member for that reason.
class PtyTransfer : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(port.valid()) << os::getLastError(); }

  // Starts a write of `kFlood` bytes that cannot finish while the master does not read.
  void startFlood(os::Overlapped& record) {
    // Starts at 99 so that the 0 checked below must have been written by the call.
    std::uint32_t count = 99;
    ASSERT_FALSE(os::writeFile(port.get(), flood.data(), kFlood, count, record));
    ASSERT_EQ(os::getLastError(), os::ErrorIoPending);
    EXPECT_EQ(count, 0u);
  }

  // Must stay ahead of `port`: its path is needed to open the port, and reverse destruction lets
  // go of the port before the terminal.
  Pty pty;
  Owned port{os::createFile(pty.slavePath())};
  std::string flood = std::string(kFlood, 'x');
};

TEST_F(PtyTransfer, WhatCanMoveAtOnceCompletesAtOnce) {
  os::Overlapped out{};
  std::uint32_t count = 0;
  ASSERT_TRUE(os::writeFile(port.get(), "hello", 5, count, out));
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(pty.receive(5), "hello");

  pty.send("abc");
  char buffer[8] = {};
  os::Overlapped in{};
  // A read completes at once only if all it asks for has arrived, so the test waits for the 3
  // bytes to be counted first.
  while (queues(port.get()).cbInQue < 3)
    std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(os::readFile(port.get(), buffer, 3, count, in));
  EXPECT_EQ(std::string(buffer, count), "abc");
  // With no transfer pending, a wait on the port itself succeeds without delay.
  EXPECT_EQ(os::waitForSingleObject(port.get(), 0), os::WaitObject0);

  EXPECT_TRUE(os::writeFile(port.get(), "", 0, count, out));
  EXPECT_EQ(count, 0u);
}

TEST_F(PtyTransfer, AStuckWriteWaitsUntilAPurgeAbortsIt) {
  os::Overlapped record{};
  startFlood(record);
  // Part of the flood may already be in the terminal. If that were 4096 of the 1048576 bytes,
  // `unsent` would be 1044480 and the aborted write would have to report at least 4096.
  const std::uint32_t unsent = queues(port.get()).cbOutQue;
  EXPECT_GT(unsent, 0u);
  EXPECT_LE(unsent, kFlood);

  os::Overlapped second{};
  std::uint32_t count = 0;
  // A port holds one pending write at a time; another is refused, even for one byte, and leaves
  // the first one pending.
  EXPECT_FALSE(os::writeFile(port.get(), "y", 1, count, second));
  EXPECT_EQ(os::getLastError(), EBUSY);

  EXPECT_EQ(os::waitForSingleObject(port.get(), 30), os::WaitTimeout);
  EXPECT_FALSE(os::getOverlappedResult(port.get(), record, count, false));
  EXPECT_EQ(os::getLastError(), os::ErrorIoPending);

  ASSERT_TRUE(os::purgeComm(port.get(), os::PurgeTxAbort));
  EXPECT_FALSE(os::getOverlappedResult(port.get(), record, count, false));
  EXPECT_EQ(os::getLastError(), os::ErrorOperationAborted);
  // The wait went on writing what the terminal took meanwhile.
  EXPECT_GE(count, kFlood - unsent);
  EXPECT_LT(count, kFlood);
  EXPECT_EQ(queues(port.get()).cbOutQue, 0u);
  EXPECT_EQ(os::waitForSingleObject(port.get(), 0), os::WaitObject0);

  // A collected record is forgotten.
  EXPECT_FALSE(os::getOverlappedResult(port.get(), record, count, false));
  EXPECT_EQ(os::getLastError(), EINVAL);
}

// Callers keep records on the stack, so one address serves transfer after transfer.
TEST_F(PtyTransfer, ReusedRecordAnswersForItsNewTransfer) {
  pty.send("r");
  while (queues(port.get()).cbInQue < 1)
    std::this_thread::sleep_for(1ms);
  char byte = 0;
  os::Overlapped record{};
  std::uint32_t count = 0;
  ASSERT_TRUE(os::readFile(port.get(), &byte, 1, count, record));
  // The read's result was never collected, so its outcome could still be tied to this address. The
  // flood must replace it, or the query below would report the finished read instead of a pending
  // write.
  record = os::Overlapped{};
  startFlood(record);
  EXPECT_FALSE(os::getOverlappedResult(port.get(), record, count, false));
  EXPECT_EQ(os::getLastError(), os::ErrorIoPending);
  ASSERT_TRUE(os::purgeComm(port.get(), os::PurgeTxAbort));
  EXPECT_FALSE(os::getOverlappedResult(port.get(), record, count, false));
  EXPECT_EQ(os::getLastError(), os::ErrorOperationAborted);
}

TEST_F(PtyTransfer, PendingReadCompletesWhenTheRestComes) {
  pty.send("0123");
  while (queues(port.get()).cbInQue < 4)
    std::this_thread::sleep_for(1ms);
  char buffer[10] = {};
  os::Overlapped record{};
  std::uint32_t count = 99;
  // Only 4 of the 10 bytes are there, so the read pends until the other 6 arrive.
  ASSERT_FALSE(os::readFile(port.get(), buffer, 10, count, record));
  ASSERT_EQ(os::getLastError(), os::ErrorIoPending);
  EXPECT_FALSE(os::readFile(port.get(), buffer, 1, count, record));
  EXPECT_EQ(os::getLastError(), EBUSY);
  EXPECT_EQ(os::waitForSingleObject(port.get(), 0), os::WaitTimeout);

  std::thread device([&] {
    std::this_thread::sleep_for(20ms);
    pty.send("456789");
  });
  EXPECT_TRUE(os::getOverlappedResult(port.get(), record, count, true)) << os::getLastError();
  device.join();
  EXPECT_EQ(count, 10u);
  EXPECT_EQ(std::string(buffer, 10), "0123456789");
}

TEST_F(PtyTransfer, PurgeEndsPendingReadKeepingItsBytes) {
  pty.send("ab");
  while (queues(port.get()).cbInQue < 2)
    std::this_thread::sleep_for(1ms);
  char buffer[8] = {};
  os::Overlapped record{};
  std::uint32_t count = 0;
  ASSERT_FALSE(os::readFile(port.get(), buffer, 8, count, record));
  std::thread purger([&] {
    std::this_thread::sleep_for(20ms);
    // Clearing drops received input that no read has taken, but the 2 bytes already handed to the
    // pending read stay in its buffer and in its count.
    os::purgeComm(port.get(), os::PurgeRxAbort | os::PurgeRxClear);
  });
  // The wait reports only that the transfer is over; that it was aborted shows in
  // `getOverlappedResult`.
  EXPECT_EQ(os::waitForSingleObject(port.get(), 10000), os::WaitObject0);
  purger.join();
  EXPECT_FALSE(os::getOverlappedResult(port.get(), record, count, true));
  EXPECT_EQ(os::getLastError(), os::ErrorOperationAborted);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(std::string(buffer, 2), "ab");
}

TEST_F(PtyTransfer, WaitDrivesWriteAsTheDeviceReads) {
  os::Overlapped record{};
  startFlood(record);
  std::string got;
  // The device has to read on another thread, because the write moves on only as the terminal is
  // emptied, while this thread is blocked waiting for the result.
  std::thread device([&] { got = pty.receive(kFlood, 5000); });
  std::uint32_t count = 0;
  EXPECT_TRUE(os::getOverlappedResult(port.get(), record, count, true)) << os::getLastError();
  // `got` is written by the device thread and may be read only after the join.
  device.join();
  EXPECT_EQ(count, kFlood);
  EXPECT_EQ(got, flood);
}

TEST_F(PtyTransfer, FlushIsBoundedByItsTimeOut) {
  EXPECT_TRUE(os::flushFileBuffers(port.get(), 1000)) << os::getLastError();

  os::Overlapped record{};
  startFlood(record);
  // Running out of time leaves the write pending, which is why the second flush below still has
  // something to wait for and the purge something to abort.
  EXPECT_FALSE(os::flushFileBuffers(port.get(), 30));
  EXPECT_EQ(os::getLastError(), static_cast<int>(os::WaitTimeout));

  std::thread purger([&] {
    std::this_thread::sleep_for(20ms);
    os::purgeComm(port.get(), os::PurgeTxAbort);
  });
  EXPECT_FALSE(os::flushFileBuffers(port.get(), 10000));
  EXPECT_EQ(os::getLastError(), os::ErrorOperationAborted);
  purger.join();
}

TEST_F(PtyTransfer, CloseEndsAWaitForAStuckWrite) {
  os::Overlapped record{};
  startFlood(record);
  // Copied before the closer starts, so that the wait does not read `port` while another thread
  // closes it.
  const os::Handle handle = port.get();
  std::thread closer([&] {
    std::this_thread::sleep_for(20ms);
    port.close();
  });
  // A close ends the wait as a failure, not as a completed transfer or a time-out.
  EXPECT_EQ(os::waitForSingleObject(handle, 10000), os::WaitFailed);
  EXPECT_EQ(os::getLastError(), EBADF);
  closer.join();
}

TEST_F(PtyTransfer, HangUpFailsTransfersWithIoError) {
  char buffer[4] = {};
  os::Overlapped pending{};
  std::uint32_t count = 0;
  // Nothing has been sent, so this read is still pending when the master closes.
  ASSERT_FALSE(os::readFile(port.get(), buffer, 4, count, pending));
  ASSERT_EQ(os::getLastError(), os::ErrorIoPending);
  pty.closeMaster();
  EXPECT_FALSE(os::getOverlappedResult(port.get(), pending, count, true));
  EXPECT_EQ(os::getLastError(), EIO);

  os::Overlapped record{};
  // After the hang-up new transfers fail at once with the same error instead of pending for a
  // device that is gone.
  EXPECT_FALSE(os::readFile(port.get(), buffer, 4, count, record));
  EXPECT_EQ(os::getLastError(), EIO);
  EXPECT_FALSE(os::writeFile(port.get(), "x", 1, count, record));
  EXPECT_EQ(os::getLastError(), EIO);
}

}  // namespace
}  // namespace quillet::test
