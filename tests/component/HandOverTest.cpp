// The hand-over of data calls to the UI thread follows the application object: a program may
// end one and create another, or end it while a port is still open.
#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "component/Kestrix.h"
#include "tests/component/TestApplication.h"
#include "tests/support/FakeDevice.h"
#include "tests/support/component/Pump.h"

namespace quillet::test {
namespace {

using namespace std::chrono_literals;

const std::string kPort = "fake://hand-over";

// A component on the fake port whose handler reads everything and notes its thread.
struct Reading {
  explicit Reading(FakeBackend& backend) : device(backend.add(kPort)) {
    port.SetDevice(kPort);
    port.SetOnRxData([this](QObject*) {
      ++calls;
      onReader = onReader || QThread::currentThread() != QCoreApplication::instance()->thread();
      received += port.ReadData();
    });
  }

  std::shared_ptr<FakeDevice> device;
  TKestrix port;
  std::atomic<int> calls{0};
  std::atomic<bool> onReader{false};
  std::string received;
};

// The event loop of the new application runs the data calls; the wake-up never reaches the
// dispatcher of the application that has gone.
TEST(HandOver, DataCallsRunInTheEventLoopOfTheNextApplication) {
  FakeBackend backend;
  {
    Reading first(backend);
    first.port.Open();
    first.device->pushInput("first");
    ASSERT_TRUE(pumpUntil([&] { return first.received == "first"; }));
    first.port.Close();
  }
  replaceApplication();

  Reading second(backend);
  second.port.Open();
  second.device->pushInput("second");
  for (int i = 0; i < 50 && second.received != "second"; ++i) {
    runEventLoopFor(20ms);
  }
  EXPECT_EQ(second.received, "second");
  EXPECT_FALSE(second.onReader.load());
  second.port.Close();
}

// A port left open while the application object is replaced goes on: its data calls follow the
// new application, and so do bytes that came while there was none, or whose call was still
// waiting when the old one ended.
TEST(HandOver, APortLeftOpenFollowsTheNextApplication) {
  enum class Gap { Quiet, BytesInTheGap, CallPendingAtTheEnd };
  for (const Gap gap : {Gap::Quiet, Gap::BytesInTheGap, Gap::CallPendingAtTheEnd}) {
    SCOPED_TRACE(static_cast<int>(gap));
    FakeBackend backend;
    Reading reading(backend);
    int notices = 0;
    reading.port.OnDeviceLost = [&](QObject*, int, const std::string&) { ++notices; };
    reading.port.Open();
    reading.device->pushInput("before ");
    ASSERT_TRUE(pumpUntil([&] { return reading.received == "before "; }));
    std::string expected = "before ";
    if (gap == Gap::CallPendingAtTheEnd) {
      // The UI thread handles nothing meanwhile: the reader's call waits for it.
      reading.device->pushInput("pending ");
      std::this_thread::sleep_for(100ms);
      expected += "pending ";
    }
    replaceApplication([&] {
      if (gap == Gap::BytesInTheGap) {
        reading.device->pushInput("gap ");
        std::this_thread::sleep_for(200ms);
        expected += "gap ";
      }
    });
    reading.device->pushInput("after");
    expected += "after";
    for (int i = 0; i < 100 && reading.received != expected; ++i) {
      runEventLoopFor(20ms);
    }
    EXPECT_EQ(reading.received, expected);
    EXPECT_FALSE(reading.onReader.load());
    EXPECT_TRUE(reading.port.Active());
    EXPECT_EQ(notices, 0);
    reading.device->pushInput(" again");
    EXPECT_TRUE(pumpUntil([&] { return reading.received == expected + " again"; }))
        << "the reader goes on";
    reading.port.Close();
  }
}

// With no application object there is no UI thread: no data call runs on the reader thread,
// the close still completes, and an open says why it cannot work.
TEST(HandOver, WithoutAnApplicationNoDataCallRunsAndOpenRaises) {
  FakeBackend backend;
  Reading reading(backend);
  reading.port.Open();
  replaceApplication([&] {
    reading.device->pushInput("nobody to hand it to");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(reading.calls.load(), 0);
    reading.port.Close();
    EXPECT_FALSE(reading.port.Active());
    EXPECT_TRUE(reading.device->closed());
    try {
      reading.port.Open();
      ADD_FAILURE() << "opened without an application";
    } catch (const Exception& e) {
      EXPECT_NE(e.Message.find("application"), std::string::npos) << e.Message;
    }
    EXPECT_FALSE(reading.port.Active());
  });
  EXPECT_FALSE(reading.onReader.load());

  reading.port.Open();
  reading.device->pushInput("back");
  EXPECT_TRUE(pumpUntil([&] { return reading.received == "back"; }));
  reading.port.Close();
}

}  // namespace
}  // namespace quillet::test
