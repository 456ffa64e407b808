// One engine used by two threads at once, as the component uses it: a reader thread loops in
// CanReadEx(100) while the owner's thread receives, sends and talks to a modem. Each thread's
// waits and outcomes must stay its own.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "engine/BlockSerial.h"
#include "engine/os/Comm_p.h"
#include "tests/support/FaultProbe.h"
#include "tests/support/Pty.h"
#include "tests/support/WaitingThreads.h"

namespace quillet::test {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Far more than a terminal takes while nobody reads the other side.
const std::string kFlood(4u << 20, 'f');

class SharedEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    serial.Connect(pty.slavePath());
    ASSERT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
  }
  void TearDown() override { waiters.stop(); }

  void startWaiters(int count, const std::function<bool()>& wait) { waiters.start(count, wait); }
  void startReader() {
    startWaiters(1, [this] { return serial.CanReadEx(100); });
  }

  // Sends `bytes` from the device after `delay`.
  std::future<void> sendLater(std::chrono::milliseconds delay, std::string bytes) {
    return std::async(std::launch::async, [this, delay, bytes] {
      std::this_thread::sleep_for(delay);
      pty.send(bytes);
    });
  }

  Pty pty;
  TBlockSerial serial;
  WaitingThreads waiters;
};

TEST_F(SharedEngine, OwnersTimedReceivesWaitTheirTime) {
  startReader();
  const std::vector<std::pair<const char*, std::function<bool()>>> receives = {
      {"RecvPacket", [&] { return !serial.RecvPacket(1000).empty(); }},
      {"RecvString", [&] { return !serial.RecvString(1000).empty(); }},
      {"CanRead", [&] { return serial.CanRead(1000); }},
  };
  for (const auto& [name, receive] : receives) {
    SCOPED_TRACE(name);
    const auto start = SteadyClock::now();
    EXPECT_FALSE(receive());
    EXPECT_GE(SteadyClock::now() - start, 950ms);
  }
}

TEST_F(SharedEngine, OwnersReceiveEndsOnItsOwnDataWithItsOwnOutcome) {
  startReader();
  auto device = sendLater(300ms, "late line\r\n");
  EXPECT_EQ(serial.RecvString(1000), "late line");
  EXPECT_EQ(serial.LastError(), sOK);
  device.get();

  EXPECT_EQ(serial.RecvPacket(200), "");
  // The reader records its own outcomes all the while; the owner's failure stays the owner's.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(serial.LastError(), ErrTimeout);
  EXPECT_EQ(serial.LastErrorDesc(), "Timeout during operation");
}

TEST_F(SharedEngine, AtCommandWaitsForASlowModem) {
  startReader();
  auto modem = std::async(std::launch::async, [this] {
    std::string heard;
    while (heard.find('\r') == std::string::npos) {
      const std::string byte = pty.receive(1);
      if (byte.empty())
        return heard;
      heard += byte;
    }
    std::this_thread::sleep_for(300ms);
    pty.send("AT\r\r\nOK\r\n");
    return heard;
  });
  EXPECT_EQ(serial.ATCommand("AT"), "\r\nOK\r\n");
  EXPECT_TRUE(serial.ATResult());
  EXPECT_EQ(serial.LastError(), sOK);
  EXPECT_EQ(modem.get(), "AT\r");
}

TEST_F(SharedEngine, ThreadsThatWaitTogetherCostLittle) {
  startReader();
  startWaiters(2, [this] { return serial.CanRead(200); });
  const CpuMeter meter(CpuMeter::Scope::Process);
  const auto start = SteadyClock::now();
  while (SteadyClock::now() - start < 1200ms)
    EXPECT_EQ(serial.RecvPacket(600), "");
  // Four threads in timed waits; a spin between them costs whole cores.
  EXPECT_LT(meter.coreShare(), 0.25);
}

// A purge from another thread ends a pending write and a flush that waits for it; each of the
// two threads then reads the system's code and text for the cancellation.
TEST_F(SharedEngine, APurgeFromAnotherThreadEndsTransfersWithTheSystemsCode) {
  auto outcome = [this] { return std::pair{serial.LastError(), serial.LastErrorDesc()}; };
  auto sending = std::async(std::launch::async, [&] {
    serial.SendBuffer(kFlood.data(), static_cast<int>(kFlood.size()));
    return outcome();
  });
  for (int i = 0; i < 2000 && serial.SendingData() == 0; ++i)
    std::this_thread::sleep_for(1ms);
  auto flushing = std::async(std::launch::async, [&] {
    serial.Flush();
    return outcome();
  });
  std::this_thread::sleep_for(100ms);
  serial.Purge();
  for (auto* transfer : {&sending, &flushing}) {
    ASSERT_EQ(transfer->wait_for(10s), std::future_status::ready);
    const auto [code, text] = transfer->get();
    EXPECT_NE(code, sOK);
    EXPECT_FALSE(text.empty()) << code;
    EXPECT_EQ(text, TBlockSerial::GetErrorDesc(code));
  }
}

}  // namespace
}  // namespace quillet::test
