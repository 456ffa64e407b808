// A device that goes while the component still has bytes of it to hand over: every byte that the
// port received before the loss reaches the data handler, then `OnDeviceLost` comes once, and
// the reader makes no further data calls. The test plays the device on a pty's master side and
// closes it to pull the device.
#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <thread>

#include "component/Kestrix.h"
#include "tests/support/FaultProbe.h"
#include "tests/support/Pty.h"
#include "tests/support/RandomBytes.h"
#include "tests/support/component/Pump.h"

namespace quillet::test {
namespace {

using namespace std::chrono_literals;

// What the terminal still holds for the port once the count has settled after the device's last
// write (the kernel passes bytes on from the master's side a moment after the write): the bytes
// that the port has not taken in, which a terminal that hangs up drops.
int settledQueue(Pty& pty) {
  int last = -1;
  int steadyLooks = 0;
  for (int i = 0; i < 10'000 && steadyLooks < 30; ++i) {
    int queued = 0;
    if (::ioctl(pty.slave(), FIONREAD, &queued) != 0)
      queued = -1;
    steadyLooks = queued == last ? steadyLooks + 1 : 0;
    last = queued;
    std::this_thread::sleep_for(1ms);
  }
  return last;
}

// A component whose handler reads everything, as the window's does, and that notes what it had
// received when the loss was told.
struct Watched {
  explicit Watched(Pty& pty, bool lines) {
    port.SetDevice(pty.slavePath());
    port.SetRcvLineCRLF(lines);
    port.SetOnRxData([this](QObject*) {
      ++calls;
      const std::string data = port.ReadData();
      if (!port.RcvLineCRLF()) {
        received += data;
      } else if (port.Brindle()->LastError() == sOK) {
        received += data + "\r\n";
      }
      if (handlerWork.count() > 0)
        std::this_thread::sleep_for(handlerWork);
    });
    port.OnDeviceLost = [this](QObject*, int code, const std::string&) {
      ++notices;
      error = code;
      receivedAtNotice = received;
      callsAtNotice = calls;
    };
  }

  TKestrix port;
  std::chrono::milliseconds handlerWork{0};
  int calls = 0;
  std::string received;
  int notices = 0;
  int error = 0;
  std::string receivedAtNotice;
  int callsAtNotice = 0;
};

// The device sends a line and goes while the UI thread is busy: the reader has the line and
// waits to hand it over; once the UI thread is free, the line comes, then the one notice.
TEST(ComponentDeviceLoss, ALineSentJustBeforeTheLossWhileTheUiIsBusyIsHandedOver) {
  for (int run = 0; run < 20; ++run) {
    const bool lines = run % 2 == 1;
    const auto busy = std::chrono::milliseconds(5 + run * 5);
    SCOPED_TRACE("run " + std::to_string(run) + (lines ? ", lines" : ", raw"));
    Pty pty;
    StatusProbe probe;
    Watched watched(pty, lines);
    watched.port.SetOnStatus(probe.handler());
    watched.port.Open();
    ASSERT_TRUE(watched.port.Active());
    pumpFor(20);
    // The reader's wait that sees the line takes it in and reports it: then the device goes.
    const int seen = probe.count(HR_CanRead);
    pty.send("OK 42\r\n");
    ASSERT_TRUE(probe.waitFor(HR_CanRead, seen + 1));
    pty.closeMaster();
    std::this_thread::sleep_for(busy);
    ASSERT_TRUE(pumpUntil([&] { return watched.notices > 0; }, 5000));
    pumpFor(100);
    EXPECT_EQ(watched.receivedAtNotice, "OK 42\r\n") << "the line came before the notice";
    EXPECT_EQ(watched.received, "OK 42\r\n");
    EXPECT_EQ(watched.notices, 1);
    EXPECT_EQ(watched.error, EIO);
    EXPECT_LE(watched.calls, 2) << "no data calls back to back on a dead line";
    EXPECT_EQ(watched.calls, watched.callsAtNotice) << "no data call after the notice";
    watched.port.Close();
    EXPECT_FALSE(watched.port.Active());
  }
}

// The device streams in random pieces while the handler now and then works for a while; then,
// with the UI thread busy elsewhere, it sends a last stretch and is pulled. Everything that the
// port had taken in arrives, in order, before the one notice; only what the terminal itself
// still held is lost with it.
TEST(ComponentDeviceLoss, ADevicePulledMidStreamDeliversEveryByteThenOneNotice) {
  std::mt19937 random(20);
  auto upTo = [&random](std::size_t most) {
    return std::uniform_int_distribution<std::size_t>(1, most)(random);
  };
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    Pty pty;
    Watched watched(pty, false);
    // The last stretch fits in what the terminal holds while nobody reads, so that its write
    // never waits for a reader that the busy UI thread holds up.
    const std::size_t last = upTo(3000);
    const std::string stream = randomBytes(upTo(200'000) + last, static_cast<unsigned>(run));
    const std::size_t cut = stream.size() - last;
    const auto lingering = std::chrono::milliseconds(upTo(30));
    watched.handlerWork = std::chrono::milliseconds(upTo(8) - 1);
    std::atomic<bool> firstPartSent{false};
    std::atomic<bool> uiBusy{false};
    std::atomic<bool> pulled{false};
    int dropped = 0;
    watched.port.Open();
    std::thread device([&] {
      sendInPieces(pty, stream.substr(0, cut), static_cast<unsigned>(run), 8192);
      firstPartSent = true;
      while (!uiBusy)
        std::this_thread::sleep_for(1ms);
      sendInPieces(pty, stream.substr(cut), static_cast<unsigned>(run) + 1, 8192);
      dropped = settledQueue(pty);
      pty.closeMaster();
      pulled = true;
    });
    const bool firstPartIn =
        pumpUntil([&] { return firstPartSent && watched.received.size() == cut; }, 20'000);
    uiBusy = true;
    while (!pulled)
      std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(lingering);
    device.join();
    ASSERT_TRUE(firstPartIn);
    ASSERT_TRUE(pumpUntil([&] { return watched.notices > 0; }, 5000));
    pumpFor(100);
    ASSERT_GE(dropped, 0);
    const std::size_t taken = stream.size() - static_cast<std::size_t>(dropped);
    EXPECT_EQ(watched.receivedAtNotice.size(), taken) << "of " << stream.size();
    EXPECT_TRUE(watched.receivedAtNotice == stream.substr(0, taken)) << "bytes lost or reordered";
    EXPECT_EQ(watched.notices, 1);
    EXPECT_EQ(watched.error, EIO);
    EXPECT_EQ(watched.calls, watched.callsAtNotice) << "no data call after the notice";
    watched.port.Close();
  }
}

}  // namespace
}  // namespace quillet::test
