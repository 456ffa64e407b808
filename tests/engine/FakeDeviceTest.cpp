// The scripted device keeps the promises of the operating-system layer that engine tests rely
// on: pending transfers, cancellation, each thread's own event wait, line checks.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <thread>

#include "engine/os/Comm_p.h"
#include "tests/support/FakeDevice.h"

namespace quillet::test {
namespace {

class FakeDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(port, os::InvalidHandle); }
  void TearDown() override { os::closeHandle(port); }

  FakeBackend backend;
  std::shared_ptr<FakeDevice> device = backend.add("fake://d");
  os::Handle port = os::createFile("fake://d");
};

TEST_F(FakeDeviceTest, ReadLongerThanQueuedStaysPendingUntilPushed) {
  FakeClock clock;
  device->pushInput("ab");
  char buffer[4] = {};
  std::uint32_t count = 0;
  os::Overlapped record{};
  EXPECT_FALSE(os::readFile(port, buffer, 4, count, record));
  EXPECT_EQ(os::getLastError(), os::ErrorIoPending);
  EXPECT_EQ(os::waitForSingleObject(port, 50), os::WaitTimeout);
  EXPECT_EQ(clock.now(), 50u);
  device->pushInput("cdef");
  EXPECT_EQ(os::waitForSingleObject(port, 50), os::WaitObject0);
  EXPECT_TRUE(os::getOverlappedResult(port, record, count, false));
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(std::string(buffer, 4), "abcd");

  std::uint32_t errors = 0;
  os::ComStat status{};
  EXPECT_TRUE(os::clearCommError(port, errors, &status));
  EXPECT_EQ(status.cbInQue, 2u);
}

TEST_F(FakeDeviceTest, HeldWriteIsCancelledByAPurge) {
  device->holdWrites(true);
  std::uint32_t count = 0;
  os::Overlapped record{};
  EXPECT_FALSE(os::writeFile(port, "xyz", 3, count, record));
  EXPECT_EQ(os::getLastError(), os::ErrorIoPending);
  EXPECT_EQ(device->pendingWrite(), 3u);
  EXPECT_TRUE(os::purgeComm(port, os::PurgeTxAbort));
  EXPECT_FALSE(os::getOverlappedResult(port, record, count, false));
  EXPECT_EQ(os::getLastError(), os::ErrorOperationAborted);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(device->written(), "");
}

// As on the real ports, each thread has a mask and a wait of its own: input that another thread
// pushes ends the wait, another thread's new mask leaves it pending until input comes.
TEST_F(FakeDeviceTest, WhatAnotherThreadDoesEndsAPendingEventWaitOnlyWithItsEvents) {
  struct Case {
    const char* what;
    std::function<void()> act;
    bool ends;
  };
  const Case cases[] = {
      {"a new mask of its own", [this] { os::setCommMask(port, os::EvTxEmpty); }, false},
      {"input", [this] { device->pushInput("z"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    os::Handle event = os::createEvent();
    ASSERT_TRUE(os::setCommMask(port, os::EvRxChar));
    std::uint32_t mask = 99;
    os::Overlapped record{};
    record.hEvent = event;
    ASSERT_FALSE(os::waitCommEvent(port, mask, record));
    ASSERT_EQ(os::getLastError(), os::ErrorIoPending);
    std::thread other(c.act);
    other.join();
    EXPECT_EQ(os::waitForSingleObject(event, 50), c.ends ? os::WaitObject0 : os::WaitTimeout);
    device->pushInput("z");
    EXPECT_EQ(os::waitForSingleObject(event, os::Infinite), os::WaitObject0);
    std::uint32_t count = 0;
    EXPECT_TRUE(os::getOverlappedResult(port, record, count, true));
    EXPECT_EQ(mask, os::EvRxChar);
    os::closeHandle(event);
    os::purgeComm(port, os::PurgeRxClear);
  }
}

TEST_F(FakeDeviceTest, LineSettingsTheUartCannotDoAreRefused) {
  struct Case {
    std::uint32_t baud;
    std::uint8_t bits, parity, stop;
    bool ok;
  };
  const std::vector<Case> table{
      {9600, 8, 0, 0, true},  {9600, 5, 0, 1, true},  {9600, 7, 2, 2, true},
      {9600, 4, 0, 0, false}, {9600, 9, 0, 0, false}, {9600, 6, 0, 1, false},
      {9600, 8, 0, 1, false}, {9600, 5, 0, 2, false}, {9600, 8, 0, 3, false},
      {9600, 8, 5, 0, false}, {0, 8, 0, 0, false},
  };
  for (const auto& c : table) {
    os::Dcb dcb = device->dcb();
    os::Dcb before = dcb;
    dcb.BaudRate = c.baud;
    dcb.ByteSize = c.bits;
    dcb.Parity = c.parity;
    dcb.StopBits = c.stop;
    os::setLastError(0);
    EXPECT_EQ(os::setCommState(port, dcb), c.ok) << int{c.bits} << " " << int{c.stop};
    if (!c.ok) {
      EXPECT_EQ(os::getLastError(), EINVAL);
      EXPECT_EQ(device->dcb().ByteSize, before.ByteSize);
    }
  }
}

TEST_F(FakeDeviceTest, ScriptedFailuresFailOnceAndFlagsAreReportedOnce) {
  device->failNext(Call::GetModemStatus, EIO);
  std::uint32_t status = 0;
  EXPECT_FALSE(os::getCommModemStatus(port, status));
  EXPECT_EQ(os::getLastError(), EIO);
  device->setModemStatus(os::MsDsrOn);
  EXPECT_TRUE(os::getCommModemStatus(port, status));
  EXPECT_EQ(status, os::MsDsrOn);

  device->raiseErrors(os::CeFrame);
  std::uint32_t errors = 0;
  EXPECT_TRUE(os::clearCommError(port, errors, nullptr));
  EXPECT_EQ(errors, os::CeFrame);
  EXPECT_TRUE(os::clearCommError(port, errors, nullptr));
  EXPECT_EQ(errors, 0u);
}

TEST_F(FakeDeviceTest, AHungUpDeviceFailsTransfersWithEio) {
  device->hangUp();
  char byte = 0;
  std::uint32_t count = 0;
  os::Overlapped record{};
  EXPECT_FALSE(os::readFile(port, &byte, 1, count, record));
  EXPECT_EQ(os::getLastError(), EIO);
}

TEST_F(FakeDeviceTest, OpensAreExclusiveButRepeatable) {
  EXPECT_EQ(os::createFile("fake://d"), os::InvalidHandle);
  EXPECT_EQ(os::getLastError(), EBUSY);
  EXPECT_EQ(os::createFile("fake://none"), os::InvalidHandle);
  EXPECT_EQ(os::getLastError(), ENOENT);
  backend.failOpen("fake://d", EACCES);
  EXPECT_TRUE(os::closeHandle(port));
  port = os::createFile("fake://d");
  EXPECT_EQ(port, os::InvalidHandle);
  EXPECT_EQ(os::getLastError(), EACCES);
  backend.failOpen("fake://d", 0);
  port = os::createFile("fake://d");
  EXPECT_NE(port, os::InvalidHandle);
  EXPECT_EQ(backend.opens("fake://d"), 2);
  EXPECT_EQ(device->calls(), (std::vector<std::string>{"open", "close", "open"}));
}

}  // namespace
}  // namespace quillet::test
