// An engine wired to a scripted device, with every status event it raised recorded.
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

namespace quillet::test {

using Event = std::pair<THookSerialReason, std::string>;
using Events = std::vector<Event>;

// The engine with its protected state in view.
class ProbeSerial : public TBlockSerial {
 public:
  int comNr() const { return FComNr; }
  bool active() const { return FInstanceActive; }
  int recvBuffer() const { return FRecvBuffer; }
  const quillet::os::Dcb& dcb() const { return DCB; }
  int modemWord() const { return FModemWord; }
  void paceSend(int length) {
    LimitBandwidth(length, FMaxSendBandwidth, FNextSend, Direction::Send);
  }
  void paceRecv(int length) {
    LimitBandwidth(length, FMaxRecvBandwidth, FNextRecv, Direction::Receive);
  }
  using TBlockSerial::refuseBlockLength;
  using TBlockSerial::sendBytes;
  std::uint32_t nextSend() const { return FNextSend; }
  std::uint32_t nextRecv() const { return FNextRecv; }
};

// The engine starts closed; the status hook may run on any thread that works the engine.
class EngineFixture : public ::testing::Test {
 protected:
  static constexpr const char* kPort = "fake://port";

  EngineFixture() {
    serial.SetOnStatus(
        [this](TBlockSerial* sender, THookSerialReason reason, const std::string& value) {
          EXPECT_EQ(sender, &serial);
          std::lock_guard lock(eventsMutex_);
          events_.emplace_back(reason, value);
        });
  }

  // Opens the port and forgets what opening did, so a test sees only its own calls and events.
  void connect() {
    serial.Connect(kPort);
    ASSERT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
    device->clearCalls();
    takeEvents();
  }

  // The status events since the last look, and forget them.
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

  // Installed by a test that moves time by hand; declared first, so that it is gone only after
  // everything that might ask it the time.
  std::optional<FakeClock> clock;
  FakeBackend backend;
  std::shared_ptr<FakeDevice> device = backend.add(kPort);

 private:
  // Before the engine, which still reports its close when it goes.
  std::mutex eventsMutex_;
  Events events_;

 protected:
  ProbeSerial serial;
};

// Connected before the test starts. Unless a test asks for real time, a fake clock lets every
// wait run out at once.
class FakePortTest : public EngineFixture {
 protected:
  explicit FakePortTest(bool realTime = false) {
    if (!realTime)
      clock.emplace(1000);
  }

  void SetUp() override { connect(); }
};

// For tests in which another thread plays the device while the engine waits.
class RealTimeFakePortTest : public FakePortTest {
 protected:
  RealTimeFakePortTest() : FakePortTest(true) {}
};

}  // namespace quillet::test
