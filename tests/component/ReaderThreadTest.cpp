// The reader thread and its hand-shake with the close: data calls pending during a close,
// bursts, exceptions from the handler, closes from inside the handler, a vanishing device (a
// pty's master side that closes, or in the driver bed a CDC ACM line pulled at its gadget).
#include "component/ComPortReadThread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "component/Kestrix.h"
#include "tests/component/TestApplication.h"
#include "tests/support/BedPorts.h"
#include "tests/support/CpuMeter.h"
#include "tests/support/FakeDevice.h"
#include "tests/support/FaultProbe.h"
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

// Bytes that the data calls leave waiting (no handler, a handler that reads nothing, a partial
// line held for `RcvLineCRLF`) bring no stream of calls: the quiet line costs next to nothing,
// and the next bytes still bring a call.
TEST_F(ReaderThreadTest, BytesLeftUnreadBringNoFurtherCallsUntilMoreArrive) {
  struct Case {
    const char* label;
    bool lines;
    bool handler;
  };
  const Case cases[] = {
      {"no handler", false, false},
      {"a handler that reads nothing", false, true},
      {"a partial line", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    calls = 0;
    std::string received;
    port.SetRcvLineCRLF(c.lines);
    port.SetOnRxData(nullptr);
    if (c.handler) {
      port.SetOnRxData([&](QObject*) {
        ++calls;
        if (c.lines) {
          received += port.ReadData();
        }
      });
    }
    port.Open();
    device->pushInput("no line end");
    pumpFor(100);
    const int callsBefore = calls;
    const int waitsBefore = probe.count(HR_CanRead);
    CpuMeter cpu(CpuMeter::Scope::Process);
    runEventLoopFor(kBusyLoopWindow);
    EXPECT_LT(cpu.coreShare(), kBusyLoopLimit);
    EXPECT_LE(calls - callsBefore, 1);
    EXPECT_LE(probe.count(HR_CanRead) - waitsBefore, 2);

    device->pushInput(" yet\r\n");
    if (c.handler) {
      EXPECT_TRUE(pumpUntil([&] { return calls > callsBefore; })) << "new bytes bring a call";
    }
    if (c.lines) {
      EXPECT_TRUE(pumpUntil([&] { return received == "no line end yet"; }));
    }
    port.Close();
    EXPECT_FALSE(port.Active());
    EXPECT_TRUE(device->closed());
  }
}

// With `RcvLineCRLF`, a data call that took a blank line took a line: the lines behind it in the
// same packet follow at once, as verbose modem answers bring them.
TEST_F(ReaderThreadTest, WithRcvLineCRLFABlankLineDoesNotStopTheLinesBehindIt) {
  struct Case {
    const char* wire;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"\r\nOK\r\n", {"", "OK"}},
      {"a\r\n\r\nb\r\n", {"a", "", "b"}},
      {"\r\n\r\n\r\nend\r\n", {"", "", "", "end"}},
  };
  port.SetRcvLineCRLF(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.wire)));
    std::vector<std::string> lines;
    port.SetOnRxData([&](QObject*) {
      const std::string line = port.ReadData();
      if (port.Brindle()->LastError() == sOK) {
        lines.push_back(line);
      }
    });
    port.Open();
    device->pushInput(c.wire);
    EXPECT_TRUE(pumpUntil([&] { return lines.size() >= c.lines.size(); }, 1000));
    EXPECT_EQ(lines, c.lines);
    port.Close();
  }
}

// With `RcvLineCRLF`, the line end of a partial line that arrives while the handler still works
// after its read completes the line, which the next data call delivers without more bytes.
TEST(ReaderThreadPty, ALineCompletedDuringTheDataCallIsDeliveredByTheNext) {
  for (int run = 0; run < 10; ++run) {
    const auto lineEndAfter = std::chrono::milliseconds(2 + run * 13 / 9);
    const auto work = std::chrono::milliseconds(10 + run * 2);
    SCOPED_TRACE("line end after " + std::to_string(lineEndAfter.count()) + " ms, handler works " +
                 std::to_string(work.count()) + " ms");
    Pty pty;
    TKestrix port;
    port.SetDevice(pty.slavePath());
    port.SetRcvLineCRLF(true);
    std::vector<std::string> lines;
    std::atomic<bool> partRead{false};
    port.SetOnRxData([&](QObject*) {
      const std::string line = port.ReadData();
      if (port.Brindle()->LastError() == sOK) {
        lines.push_back(line);
      }
      partRead = true;
      std::this_thread::sleep_for(work);
    });
    port.Open();
    pty.send("abc");
    std::thread device([&] {
      while (!partRead) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      std::this_thread::sleep_for(lineEndAfter);
      pty.send("\r\n");
    });
    EXPECT_TRUE(pumpUntil([&] { return !lines.empty(); }, 1000));
    device.join();
    EXPECT_EQ(lines, std::vector<std::string>{"abc"});
    port.Close();
  }
}

// With a spacing, a line that keeps bringing small chunks gets data calls a spacing apart, each
// taking what came meanwhile; a call that read much is followed at once, so that a fast line
// does not fill the port's queue.
TEST_F(ReaderThreadTest, ASpacingPacesCallsThatReadLittleButNotOnesThatReadMuch) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kSpacing = std::chrono::milliseconds(60);
  std::vector<Clock::time_point> starts;
  std::string received;
  port.SetRxDataSpacing(static_cast<int>(kSpacing.count()));
  port.SetOnRxData([&](QObject*) {
    starts.push_back(Clock::now());
    received += port.ReadData();
  });
  port.Open();
  std::string sent;
  for (int chunk = 0; chunk < 60; ++chunk) {
    const std::string bytes = std::string("c").append(std::to_string(chunk)).append(" ");
    device->pushInput(bytes);
    sent += bytes;
    pumpFor(5);
  }
  ASSERT_TRUE(pumpUntil([&] { return received == sent; }));
  EXPECT_LE(starts.size(), 12u);
  // The spacing runs from the hand-over, which comes a little before the handler runs.
  for (std::size_t call = 1; call < starts.size(); ++call) {
    EXPECT_GE(starts[call] - starts[call - 1], kSpacing - std::chrono::milliseconds(10)) << call;
  }

  // Past the spacing's pause: a call that reads much is followed without one.
  port.SetRxDataSpacing(2000);
  pumpFor(100);
  const std::size_t before = starts.size();
  device->pushInput(std::string(TKestrix::kSpacedBelow, 'x'));
  ASSERT_TRUE(pumpUntil([&] { return starts.size() == before + 1; }));
  device->pushInput("after");
  ASSERT_TRUE(pumpUntil([&] { return received.ends_with("after"); }, 1000));
  EXPECT_LT(starts.back() - starts[before], std::chrono::milliseconds(1000));
  port.Close();
}

TEST(ReaderThreadPty, AVanishingDeviceNeitherHangsTheReaderNorTheClose) {
  DeviceEnd pty;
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
  const LoopedPort loop;
  TKestrix port;
  port.SetDevice(loop.name());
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

// A close from inside the data handler is refused; when the handler lets the refusal out, the
// program hears of it from the event loop, and data calls go on.
TEST_F(ReaderThreadTest, ARefusedCloseReachesTheEventLoopAndTheReaderGoesOn) {
  takeEscapedErrors();
  std::string received;
  port.SetOnRxData([&](QObject*) {
    ++calls;
    received += port.ReadData();
    port.Close();
  });
  port.Open();
  device->pushInput("one");
  ASSERT_TRUE(pumpUntil([&] { return calls == 1; }));
  pumpFor(50);
  EXPECT_EQ(
      takeEscapedErrors(),
      std::vector<std::string>{"ComPort error: can not close the port from its own data handler."});
  device->pushInput("two");
  EXPECT_TRUE(pumpUntil([&] { return received == "onetwo"; })) << "the reader goes on";
  port.SetOnRxData(nullptr);
  port.Close();
  takeEscapedErrors();
}

// A device that vanishes is reported once, on the UI thread, with the OS's reason; the reader
// has ended without spinning, the port stays open until closed, and the handler may close it.
TEST(ReaderThreadPty, AVanishedDeviceIsReportedOnceAndTheHandlerMayClose) {
  for (const bool closeInHandler : {true, false}) {
    SCOPED_TRACE(closeInHandler);
    DeviceEnd pty;
    TKestrix port;
    port.SetDevice(pty.slavePath());
    std::vector<int> errors;
    std::string reason;
    bool onUiThread = false;
    port.OnDeviceLost = [&](QObject* sender, int error, const std::string& why) {
      EXPECT_EQ(sender, &port);
      errors.push_back(error);
      reason = why;
      onUiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
      EXPECT_TRUE(port.Active());
      if (closeInHandler) {
        port.Close();
      }
    };
    port.Open();
    pty.closeMaster();
    ASSERT_TRUE(pumpUntil([&] { return !errors.empty(); }));
    CpuMeter cpu(CpuMeter::Scope::Process);
    runEventLoopFor(kBusyLoopWindow);
    EXPECT_LT(cpu.coreShare(), kBusyLoopLimit);
    EXPECT_EQ(errors, std::vector<int>{EIO});
    EXPECT_EQ(reason, std::strerror(EIO));
    EXPECT_TRUE(onUiThread);
    EXPECT_EQ(port.Active(), !closeInHandler);
    port.Close();
    EXPECT_FALSE(port.Active());
    EXPECT_EQ(port.Brindle()->Handle(), os::InvalidHandle);
  }
}

// Unassigned, the notice only stops the reader: the port stays open and nothing spins.
TEST(ReaderThreadPty, WithoutADeviceLostHandlerTheReaderStopsAndThePortStaysOpen) {
  DeviceEnd pty;
  TKestrix port;
  port.SetDevice(pty.slavePath());
  port.Open();
  pty.closeMaster();
  runEventLoopFor(std::chrono::milliseconds(300));
  CpuMeter cpu(CpuMeter::Scope::Process);
  runEventLoopFor(kBusyLoopWindow);
  EXPECT_LT(cpu.coreShare(), kBusyLoopLimit);
  EXPECT_TRUE(port.Active());
  port.Close();
  EXPECT_FALSE(port.Active());
}

}  // namespace
}  // namespace quillet::test
