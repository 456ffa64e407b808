// The engine against a device that vanishes, output that is held off, and names that are no
// port: each ends with the right error, nothing hangs, and a wait on a dead port ends at once
// with the port's error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/BlockSerial.h"
#include "tests/support/FakeDevice.h"
#include "tests/support/FaultProbe.h"
#include "tests/support/Pty.h"

namespace quillet::test {
namespace {

using namespace std::chrono_literals;

class EngineVanish : public ::testing::TestWithParam<Moment> {};

TEST_P(EngineVanish, EveryOperationFailsWithTheOsErrorWithoutSpinning) {
  const Moment moment = GetParam();
  Pty pty;
  TBlockSerial serial;
  serial.Connect(pty.slavePath());
  ASSERT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
  {
    VanishingDevice device(pty, moment);
    if (moment == Moment::Sending) {
      std::string data(4u << 20, 's');
      EXPECT_LT(serial.SendBuffer(data.data(), static_cast<int>(data.size())),
                static_cast<int>(data.size()));
      EXPECT_EQ(serial.LastError(), EIO);
    } else if (moment == Moment::Receiving) {
      // Asks for more than comes: the read stays pending until the device goes.
      std::string buffer(1 << 20, '\0');
      EXPECT_LT(serial.RecvBuffer(buffer.data(), static_cast<int>(buffer.size())), 1 << 20);
      EXPECT_EQ(serial.LastError(), EIO);
    }
    device.waitUntilGone();
  }
  expectEveryOperationFails(serial);

  // The reader thread's wait on the dead port ends at once, each time, with the port's error:
  // the loop around it learns of the loss instead of waiting on for nothing.
  for (int turn = 0; turn < 3; ++turn) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(serial.CanReadEx(100));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 50ms);
    EXPECT_EQ(serial.LastError(), EIO);
  }

  serial.CloseSocket();
  EXPECT_EQ(serial.Handle(), os::InvalidHandle);
  EXPECT_EQ(serial.LastError(), sOK);
}

INSTANTIATE_TEST_SUITE_P(Moments, EngineVanish, everyMoment(), momentName);

// Output held off by the device: a send waits FDeadlockTimeout, aborts its write and reports a
// time-out; a flush is bounded by the same time; closing and destroying complete; and the
// engine works on once the output flows again.
TEST(EngineFaults, HeldOutputBoundsEveryCallOfTheEngine) {
  FakeClock clock(1000);
  FakeBackend backend;
  auto device = backend.add("fake://held");
  auto serial = std::make_unique<TBlockSerial>();
  serial->Connect("fake://held");
  ASSERT_EQ(serial->LastError(), sOK);
  serial->SetDeadlockTimeout(1234);
  device->holdWrites(true);
  device->clearCalls();

  std::uint32_t before = clock.now();
  serial->SendString("held back");
  EXPECT_EQ(serial->LastError(), ErrTimeout);
  EXPECT_EQ(serial->LastErrorDesc(), "Timeout during operation");
  EXPECT_EQ(clock.now() - before, 1234u) << "waited the deadlock time-out, no longer";
  const auto calls = device->calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "purge 1"), calls.end()) << "write aborted";
  EXPECT_EQ(device->pendingWrite(), 0u);

  os::Overlapped held{};
  holdOneWrite(*serial, held);
  before = clock.now();
  serial->Flush();
  EXPECT_EQ(serial->LastError(), ErrTimeout);
  EXPECT_EQ(clock.now() - before, 1234u);

  serial->CloseSocket();
  EXPECT_EQ(serial->LastError(), sOK);
  EXPECT_TRUE(device->closed());

  serial->Connect("fake://held");
  ASSERT_EQ(serial->LastError(), sOK);
  os::Overlapped heldAtDestroy{};
  holdOneWrite(*serial, heldAtDestroy);
  serial.reset();
  EXPECT_TRUE(device->closed());

  TBlockSerial again;
  again.Connect("fake://held");
  ASSERT_EQ(again.LastError(), sOK);
  device->holdWrites(false);
  again.SendString("ok");
  EXPECT_EQ(again.LastError(), sOK);
  EXPECT_EQ(device->written(), "ok") << "no held byte went out late";
}

TEST(EngineFaults, BadPortNamesLeaveTheEngineClosedWithTheOsReason) {
  BadPortNames names;
  for (const auto& bad : names.cases()) {
    SCOPED_TRACE(bad.label);
    TBlockSerial serial;
    bool connected = false;
    serial.SetOnStatus([&](TBlockSerial*, THookSerialReason reason, const std::string&) {
      connected = connected || reason == HR_Connect;
    });
    serial.Connect(bad.name);
    EXPECT_EQ(serial.Handle(), os::InvalidHandle);
    EXPECT_EQ(serial.LastError(), bad.error);
    EXPECT_EQ(serial.LastErrorDesc(), std::strerror(bad.error));
    EXPECT_EQ(serial.Device(), bad.name);
    EXPECT_FALSE(connected);
    serial.SendString("never written");
    EXPECT_EQ(serial.LastError(), ErrPortNotOpen);
  }
  EXPECT_EQ(names.regularFileContent(), BadPortNames::regularFileText());
}

}  // namespace
}  // namespace quillet::test
