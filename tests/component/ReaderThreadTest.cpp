// The reader thread and its hand-shake with the close: data calls pending during a close,
// bursts, exceptions from the handler, closes from inside the handler, a vanishing device.
#include "component/ComPortReadThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "component/Kestrix.h"
#include "tests/support/FakeDevice.h"
#include "tests/support/Pty.h"
#include "tests/support/component/Pump.h"

namespace quillet::test {
namespace {

const std::string kPort = "fake://reader";

class ReaderThreadTest : public testing::Test {
 protected:
  ReaderThreadTest() : device(backend.add(kPort)) {
    port.SetDevice(kPort);
    port.SetOnStatus(probe.handler());
  }

  // Puts bytes on the line and returns once the reader has seen them and is about to hand
  // the data call to the UI thread, which this test keeps busy by not handling messages.
  void arriveWhileUiIsBusy(const std::string& bytes) {
    const int seen = probe.count(HR_CanRead);
    device->pushInput(bytes);
    ASSERT_TRUE(probe.waitFor(HR_CanRead, seen + 1));
  }

  StatusProbe probe;
  FakeBackend backend;
  std::shared_ptr<FakeDevice> device;
  TKestrix port;
  int calls = 0;
};

TEST_F(ReaderThreadTest, AnIdleLineBringsNoDataCalls) {
  port.SetOnRxData([&](QObject*) { ++calls; });
  port.Open();
  pumpFor(250);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(probe.count(HR_CanRead), 0);
}

TEST_F(ReaderThreadTest, ABurstWhileTheUiThreadIsBusyArrivesInOneDataCall) {
  std::string received;
  port.SetOnRxData([&](QObject*) {
    ++calls;
    received += port.ReadData();
  });
  port.Open();
  arriveWhileUiIsBusy("first ");
  for (int i = 0; i < 20; ++i) {
    device->pushInput("piece" + std::to_string(i) + " ");
  }
  ASSERT_TRUE(pumpUntil([&] { return calls > 0; }));
  port.Close();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(received.rfind("first piece0 ", 0), 0u);
  EXPECT_NE(received.find("piece19 "), std::string::npos);
}

TEST_F(ReaderThreadTest, ADataCallPendingAtCloseRunsInsideTheCloseWhileThePortIsOpen) {
  bool portWasOpen = false;
  bool deviceWasOpen = false;
  port.SetOnRxData([&](QObject*) {
    ++calls;
    portWasOpen = port.Brindle()->Handle() != os::InvalidHandle;
    deviceWasOpen = !device->closed();
  });
  port.Open();
  arriveWhileUiIsBusy("x");
  port.Close();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(portWasOpen);
  EXPECT_TRUE(deviceWasOpen);
  EXPECT_TRUE(device->closed());
  EXPECT_FALSE(port.Active());
}

TEST_F(ReaderThreadTest, ACloseNestedInTheOuterClosesWaitReturnsFirst) {
  const std::vector<std::function<void(TKestrix&)>> nestedCloses = {
      [](TKestrix& p) { p.Close(); },
      [](TKestrix& p) { p.SetActive(false); },
  };
  for (const auto& nestedClose : nestedCloses) {
    bool stillActiveInside = false;
    port.SetOnRxData([&](QObject*) {
      nestedClose(port);
      stillActiveInside = port.Active() && port.Brindle()->Handle() != os::InvalidHandle;
    });
    port.Open();
    arriveWhileUiIsBusy("x");
    device->clearCalls();
    port.Close();
    EXPECT_TRUE(stillActiveInside);
    EXPECT_FALSE(port.Active());
    EXPECT_TRUE(device->closed());
    const std::vector<std::string> log = device->calls();
    EXPECT_EQ(std::count(log.begin(), log.end(), "close"), 1);
  }
}

TEST_F(ReaderThreadTest, ClosingFromInsideTheDataHandlerIsRefusedHarmlessly) {
  std::vector<std::string> refusals;
  std::string received;
  port.SetOnRxData([&](QObject*) {
    ++calls;
    received += port.ReadData();
    try {
      port.Close();
    } catch (const Exception& e) {
      refusals.push_back(e.Message);
    }
  });
  port.Open();
  device->pushInput("one");
  ASSERT_TRUE(pumpUntil([&] { return calls == 1; }));
  EXPECT_TRUE(port.Active());
  device->pushInput("two");
  ASSERT_TRUE(pumpUntil([&] { return received == "onetwo"; }));
  port.SetOnRxData(nullptr);
  port.Close();
  EXPECT_FALSE(port.Active());
  ASSERT_EQ(refusals.size(), 2u);
  EXPECT_EQ(refusals[0], "ComPort error: can not close the port from its own data handler.");
}

TEST_F(ReaderThreadTest, AnExceptionInTheDataHandlerEndsTheReaderUntilTheNextOpen) {
  port.SetOnRxData([&](QObject*) {
    ++calls;
    port.ReadData();
    throw std::runtime_error("handler failed");
  });
  port.Open();
  device->pushInput("a");
  ASSERT_TRUE(pumpUntil([&] { return calls == 1; }));
  device->pushInput("b");
  pumpFor(250);
  EXPECT_EQ(calls, 1) << "no data calls once the reader has ended";
  port.Close();
  EXPECT_FALSE(port.Active());
  EXPECT_TRUE(device->closed());

  port.Open();
  device->pushInput("c");
  EXPECT_TRUE(pumpUntil([&] { return calls == 2; }));
}

TEST_F(ReaderThreadTest, WithoutAHandlerUnreadBytesNeverBlockTheClose) {
  port.Open();
  device->pushInput("unread");
  ASSERT_TRUE(pumpUntil([&] { return probe.count(HR_CanRead) >= 3; }))
      << "waiting bytes keep the reader calling";
  port.Close();
  EXPECT_FALSE(port.Active());
  EXPECT_TRUE(device->closed());
}

TEST(ReaderThreadPty, AVanishingDeviceNeitherHangsTheReaderNorTheClose) {
  Pty pty;
  TKestrix port;
  port.SetDevice(pty.slavePath());
  int calls = 0;
  std::string received;
  port.SetOnRxData([&](QObject*) {
    ++calls;
    received += port.ReadData();
  });
  port.Open();
  pty.send("before");
  ASSERT_TRUE(pumpUntil([&] { return received == "before"; }));
  const int callsBefore = calls;
  pty.closeMaster();
  pumpFor(300);
  EXPECT_LT(calls - callsBefore, 10) << "a hung-up line must not turn into a busy loop";
  port.Close();
  EXPECT_FALSE(port.Active());
  EXPECT_EQ(port.Brindle()->Handle(), os::InvalidHandle);
}

TEST(ReaderThreadLoop, BytesWrittenToTheLoopPortComeBackThroughTheReader) {
  TKestrix port;
  port.SetDevice("loop://");
  std::string received;
  port.SetOnRxData([&](QObject*) { received += port.ReadData(); });
  port.Open();
  EXPECT_EQ(port.WriteData("ping\r\n"), 6);
  EXPECT_TRUE(pumpUntil([&] { return received == "ping\r\n"; }));
  port.SetRTS(true);
  EXPECT_TRUE(port.GetCTS());
  port.SetRTS(false);
  EXPECT_FALSE(port.GetCTS());
}

}  // namespace
}  // namespace quillet::test
