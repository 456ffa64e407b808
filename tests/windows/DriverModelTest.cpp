// The model of a driver keeps to the documented rules that the tests on it rely on, called as
// the backend calls it, through the table of communications functions.
#include "tests/windows/DriverModel.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "engine/os/win32/CommApi_p.h"

namespace quillet::test {
namespace {

using namespace std::chrono_literals;
using os::win32::comm;

class ModelRules : public ::testing::Test {
 protected:
  void SetUp() override {
    port = comm().CreateFileW(L"\\\\.\\COM50", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    record.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  void TearDown() override {
    if (port != INVALID_HANDLE_VALUE)
      comm().CloseHandle(port);
    ::CloseHandle(record.hEvent);
  }

  void setTimeouts(DWORD interval, DWORD multiplier, DWORD constant) {
    COMMTIMEOUTS timeouts{interval, multiplier, constant, 0, 0};
    ASSERT_TRUE(comm().SetCommTimeouts(port, &timeouts));
  }
  // Starts a read of `length` into `buffer`; true when it completed at once.
  bool read(DWORD length) {
    DWORD moved = 0;
    return comm().ReadFile(port, buffer, length, &moved, &record);
  }
  // The outcome of the operation of `record`, waiting for it: the error (0: none) and the count.
  std::pair<DWORD, DWORD> outcome() {
    DWORD moved = 0;
    const bool done = comm().GetOverlappedResult(port, &record, &moved, TRUE);
    return {done ? 0 : ::GetLastError(), moved};
  }

  DriverModel model{"COM50"};
  HANDLE port = INVALID_HANDLE_VALUE;
  OVERLAPPED record{};
  char buffer[16] = {};
};

TEST_F(ModelRules, APortOpensOnce) {
  HANDLE second = comm().CreateFileW(L"\\\\.\\com50", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  EXPECT_EQ(second, INVALID_HANDLE_VALUE);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(ModelRules, ReadsKeepToTheTimeOuts) {
  // The interval alone: at once, with nothing.
  setTimeouts(MAXDWORD, 0, 0);
  EXPECT_TRUE(read(4));
  EXPECT_EQ(outcome(), std::make_pair(DWORD{0}, DWORD{0}));
  // Interval and multiplier at their limits: the first byte ends the read, or the constant.
  setTimeouts(MAXDWORD, MAXDWORD, 100);
  EXPECT_FALSE(read(4));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  model.send("a");
  EXPECT_EQ(outcome(), std::make_pair(DWORD{0}, DWORD{1}));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(read(4));
  EXPECT_EQ(outcome(), std::make_pair(DWORD{0}, DWORD{0}));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 90ms);
  // No time-outs: only a full buffer ends the read.
  setTimeouts(0, 0, 0);
  EXPECT_FALSE(read(4));
  model.send("bc");
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(HasOverlappedIoCompleted(&record));
  model.send("de");
  EXPECT_EQ(outcome(), std::make_pair(DWORD{0}, DWORD{4}));
  EXPECT_EQ(std::string(buffer, 4), "bcde");
}

TEST_F(ModelRules, OneEventWaitAtATimeEndedByANewMask) {
  ASSERT_TRUE(comm().SetCommMask(port, EV_RXCHAR));
  DWORD events = 99;
  EXPECT_FALSE(comm().WaitCommEvent(port, &events, &record));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  OVERLAPPED other{};
  DWORD otherEvents = 0;
  EXPECT_FALSE(comm().WaitCommEvent(port, &otherEvents, &other));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  ASSERT_TRUE(comm().SetCommMask(port, EV_RXCHAR));
  EXPECT_EQ(outcome().first, 0u);
  EXPECT_EQ(events, 0u);
}

// An event of the mask that happens while no wait is pending ends the next wait at once, even
// when its bytes have been read meanwhile; a new mask forgets it.
TEST_F(ModelRules, EventsWithoutAWaitAreKeptUntilTheNextWaitOrMask) {
  setTimeouts(MAXDWORD, 0, 0);
  ASSERT_TRUE(comm().SetCommMask(port, EV_RXCHAR));
  model.send("x");
  EXPECT_TRUE(read(1));
  DWORD events = 0;
  EXPECT_TRUE(comm().WaitCommEvent(port, &events, &record));
  EXPECT_EQ(events, static_cast<DWORD>(EV_RXCHAR));

  model.send("y");
  ASSERT_TRUE(comm().SetCommMask(port, EV_RXCHAR));
  EXPECT_FALSE(comm().WaitCommEvent(port, &events, &record));
  ASSERT_TRUE(comm().SetCommMask(port, 0));
  EXPECT_EQ(outcome().first, 0u);
}

// Aborts, cancels and the exit of the thread that started the I/O end it as cancelled, with
// what it had moved.
TEST_F(ModelRules, CancelledIoEndsAsAborted) {
  setTimeouts(0, 0, 0);
  EXPECT_FALSE(read(8));
  model.send("ab");
  ASSERT_TRUE(comm().PurgeComm(port, PURGE_RXABORT));
  EXPECT_EQ(outcome(), std::make_pair(DWORD{ERROR_OPERATION_ABORTED}, DWORD{2}));

  EXPECT_FALSE(read(8));
  ASSERT_TRUE(comm().CancelIoEx(port, &record));
  EXPECT_EQ(outcome().first, static_cast<DWORD>(ERROR_OPERATION_ABORTED));

  std::thread starter([&] { read(8); });
  starter.join();
  EXPECT_EQ(outcome().first, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
}

TEST_F(ModelRules, AGoneDeviceFailsPendingAndLaterCalls) {
  setTimeouts(0, 0, 0);
  EXPECT_FALSE(read(8));
  model.hangUp();
  EXPECT_EQ(outcome().first, static_cast<DWORD>(ERROR_GEN_FAILURE));
  DWORD errors = 0;
  EXPECT_FALSE(comm().ClearCommError(port, &errors, nullptr));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_BAD_COMMAND));
}

}  // namespace
}  // namespace quillet::test
