// The component against a device that vanishes, a flood of input while the UI thread is busy,
// output that is held off, and names that are no port: no hang, no busy loop, no lost or
// reordered byte, and the right error.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "component/Kestrix.h"
#include "tests/support/FakeDevice.h"
#include "tests/support/FaultProbe.h"
#include "tests/support/Pty.h"
#include "tests/support/component/Pump.h"

namespace quillet::test {
namespace {

using namespace std::chrono_literals;

// A component on a port with a handler that reads everything, as the window's does.
struct Reading {
  explicit Reading(const std::string& device) {
    port.SetDevice(device);
    port.SetOnRxData([this](QObject*) {
      ++calls;
      received += port.ReadData();
    });
  }

  TKestrix port;
  int calls = 0;
  std::string received;
};

void expectClosed(TKestrix& port) {
  EXPECT_FALSE(port.Active());
  EXPECT_EQ(port.Brindle()->Handle(), os::InvalidHandle);
}

class ComponentVanish : public ::testing::TestWithParam<Moment> {};

// Whenever the device goes, the reader thread keeps blocking in its waits, the UI thread
// stays free, and Close completes.
TEST_P(ComponentVanish, LeavesNoBusyLoopAndCloses) {
  const Moment moment = GetParam();
  Pty pty;
  Reading reading(pty.slavePath());
  reading.port.Open();
  ASSERT_TRUE(reading.port.Active());
  {
    VanishingDevice device(pty, moment);
    if (moment == Moment::Sending) {
      const std::string data(4u << 20, 's');
      // Its outcome is not examined here: the reader thread's waits write the same last
      // error meanwhile. That the call returns is the point.
      EXPECT_EQ(reading.port.WriteData(data), static_cast<std::int32_t>(data.size()));
    }
    ASSERT_TRUE(pumpUntil([&] { return device.gone(); }, 10'000));
  }
  const int callsBefore = reading.calls;

  CpuMeter cpu(CpuMeter::Scope::Process);
  runEventLoopFor(kBusyLoopWindow);
  EXPECT_LT(cpu.coreShare(), kBusyLoopLimit);
  EXPECT_LE(reading.calls - callsBefore, 3) << "a dead line brings no stream of data calls";
  // The terminal drops input that nobody read when its peer goes, so only a prefix is certain.
  EXPECT_LE(reading.received.size(), moment == Moment::Receiving ? 1000u : 0u);
  EXPECT_EQ(reading.received.find_first_not_of('r'), std::string::npos) << "bytes corrupted";

  reading.port.Close();
  expectClosed(reading.port);
}

INSTANTIATE_TEST_SUITE_P(Moments, ComponentVanish, everyMoment(), momentName);

// The scripted device lets the reader's waits be counted: on a hung-up device the reader tells
// of the loss once and makes no further waits, nor data calls, while the port stays open.
TEST(ComponentFaults, AfterAHangUpTheReaderReportsOnceAndStopsWaiting) {
  FakeBackend backend;
  auto device = backend.add("fake://gone");
  Reading reading("fake://gone");
  int notices = 0;
  reading.port.OnDeviceLost = [&](QObject*, int error, const std::string&) {
    ++notices;
    EXPECT_EQ(error, EIO);
  };
  reading.port.Open();
  runEventLoopFor(150ms);
  device->hangUp();
  EXPECT_TRUE(pumpUntil([&] { return notices > 0; }, 5'000));
  device->clearCalls();
  runEventLoopFor(500ms);
  const auto calls = device->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "waitCommEvent"), 0) << "no wait after the loss";
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(reading.calls, 0);
  EXPECT_TRUE(reading.port.Active()) << "the owner closes the port";
  reading.port.Close();
  expectClosed(reading.port);
  EXPECT_TRUE(device->closed());
}

// The device sends a megabyte in random pieces while the UI thread is busy for a second: the
// bytes wait in the port's queues and every one arrives, in order.
TEST(ComponentFaults, AFloodWhileTheUiThreadIsBusyArrivesWholeInOrder) {
  Pty pty;
  Reading reading(pty.slavePath());
  const std::string flood = randomBytes(1u << 20, 6);
  reading.port.Open();

  std::thread device([&] { sendInPieces(pty, flood, 7, 8192); });
  std::this_thread::sleep_for(1s);  // the UI thread is busy elsewhere
  EXPECT_TRUE(pumpUntil([&] { return reading.received.size() >= flood.size(); }, 30'000));
  device.join();
  EXPECT_EQ(reading.received.size(), flood.size());
  EXPECT_TRUE(reading.received == flood) << "bytes lost or reordered";
  reading.port.Close();
  expectClosed(reading.port);
}

// Output held off: a write ends in a time-out after FDeadlockTimeout, and Close and destroying
// the component complete, each flush bounded by the same time.
TEST(ComponentFaults, HeldOutputBoundsEveryCallOfTheComponent) {
  FakeBackend backend;
  auto device = backend.add("fake://held");
  auto reading = std::make_unique<Reading>("fake://held");
  TKestrix& port = reading->port;
  port.Brindle()->SetDeadlockTimeout(200);
  port.Open();
  device->holdWrites(true);
  device->clearCalls();

  // The reader thread's waits write the engine's last error too, so the time-out shows in the
  // time the send took, about the deadline, and in the abort.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(port.WriteData("held back"), 9);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 200ms);
  EXPECT_LT(took, 5s);
  auto calls = device->calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "purge 1"), calls.end());
  EXPECT_EQ(device->pendingWrite(), 0u) << "the timed-out write was aborted";

  os::Overlapped held{};
  holdOneWrite(*port.Brindle(), held);
  device->clearCalls();
  port.Close();
  expectClosed(port);
  EXPECT_TRUE(device->closed());
  calls = device->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "flush 200"), 2) << "both flushes bounded";

  port.Open();
  ASSERT_TRUE(port.Active());
  os::Overlapped heldAtDestroy{};
  holdOneWrite(*port.Brindle(), heldAtDestroy);
  reading.reset();
  EXPECT_TRUE(device->closed());
  EXPECT_EQ(device->written(), "") << "no held byte went out";
}

TEST(ComponentFaults, ABadPortNameRaisesTheOpenErrorOfAClosedComponent) {
  BadPortNames names;
  for (const auto& bad : names.cases()) {
    SCOPED_TRACE(bad.label);
    TKestrix port;
    port.SetDevice(bad.name);
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        port.Open();
        ADD_FAILURE() << "opened";
      } catch (const Exception& error) {
        // The first line as it always was; the OS's reason on the second.
        EXPECT_EQ(error.Message.substr(0, error.Message.find('\n')),
                  "Could not open device " + port.Brindle()->Device());
        EXPECT_NE(error.Message.find(std::strerror(bad.error)), std::string::npos);
      }
      expectClosed(port);
      EXPECT_EQ(port.Brindle()->LastError(), bad.error);
      EXPECT_EQ(port.Brindle()->LastErrorDesc(), std::strerror(bad.error));
    }
    EXPECT_EQ(port.Brindle()->Device(), bad.name);
    EXPECT_EQ(port.WriteData("never written"), 13);
    port.Close();
  }
  EXPECT_EQ(names.regularFileContent(), BadPortNames::regularFileText());
}

}  // namespace
}  // namespace quillet::test
