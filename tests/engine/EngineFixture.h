// An engine wired to a scripted device, with every status event it reports recorded.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/BlockSerial.h"
#include "tests/support/FakeDevice.h"

namespace engine_test {

using Event = std::pair<THookSerialReason, std::string>;

// The engine with its protected state in view.
class ProbeSerial : public TBlockSerial {
 public:
  int comNr() const { return FComNr; }
  bool active() const { return FInstanceActive; }
  int recvBuffer() const { return FRecvBuffer; }
  const os::Dcb& dcb() const { return DCB; }
  int modemWord() const { return FModemWord; }
  void paceSend(int length) { LimitBandwidth(length, FMaxSendBandwidth, FNextSend); }
  void paceRecv(int length) { LimitBandwidth(length, FMaxRecvBandwidth, FNextRecv); }
  std::uint32_t nextSend() const { return FNextSend; }
  std::uint32_t nextRecv() const { return FNextRecv; }
};

class EngineFixture : public ::testing::Test {
 protected:
  static constexpr const char* kPort = "fake://a";

  EngineFixture() {
    serial.SetOnStatus(
        [this](TBlockSerial* sender, THookSerialReason reason, const std::string& value) {
          EXPECT_EQ(sender, &serial);
          events.emplace_back(reason, value);
        });
  }

  // Opens the port and forgets what opening did, so a test sees only its own calls and events.
  void connect() {
    serial.Connect(kPort);
    ASSERT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
    device->clearCalls();
    events.clear();
  }

  fake::FakeBackend backend;
  std::shared_ptr<fake::FakeDevice> device = backend.add(kPort);
  std::vector<Event> events;
  ProbeSerial serial;
};

}  // namespace engine_test
