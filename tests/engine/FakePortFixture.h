// An engine connected to a scripted device, with the status events it raised. Unless a test
// asks for real time, a fake clock lets every wait run out at once.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/BlockSerial.h"
#include "tests/support/FakeDevice.h"

namespace engine_tests {

using Event = std::pair<THookSerialReason, std::string>;
using Events = std::vector<Event>;

class FakePortTest : public ::testing::Test {
 protected:
  explicit FakePortTest(bool realTime = false) {
    if (!realTime)
      clock.emplace(1000);
  }

  void SetUp() override {
    device = backend.add("fake://port");
    serial.SetOnStatus(
        [this](TBlockSerial* sender, THookSerialReason reason, const std::string& value) {
          EXPECT_EQ(sender, &serial);
          std::lock_guard lock(eventsMutex_);
          events_.emplace_back(reason, value);
        });
    serial.Connect("fake://port");
    ASSERT_EQ(serial.LastError(), sOK);
    device->clearCalls();
    takeEvents();
  }

  Events takeEvents() {
    std::lock_guard lock(eventsMutex_);
    return std::exchange(events_, {});
  }

  // The calls made on the device since the last look, and forget them.
  std::vector<std::string> takeCalls() {
    auto calls = device->calls();
    device->clearCalls();
    return calls;
  }

  std::optional<fake::FakeClock> clock;
  fake::FakeBackend backend;
  std::shared_ptr<fake::FakeDevice> device;

 private:
  // Before the engine, which still reports its close when it goes.
  std::mutex eventsMutex_;
  Events events_;

 protected:
  TBlockSerial serial;
};

// For tests in which another thread plays the device while the engine waits.
class RealTimeFakePortTest : public FakePortTest {
 protected:
  RealTimeFakePortTest() : FakePortTest(true) {}
};

}  // namespace engine_tests
