// Regression tests for faults found in the component on a second look.
#include "component/Kestrix.h"

#include <gtest/gtest.h>

#include "component/Thread.h"
#include "tests/component/Pump.h"
#include "tests/support/FakeDevice.h"

namespace {

using component_test::pumpUntil;
using component_test::StatusProbe;

const std::string kPort = "fake://second-review";

class SecondReviewTest : public testing::Test {
 protected:
  SecondReviewTest() : device(backend.add(kPort)) { port.SetDevice(kPort); }

  StatusProbe first;  // both outlive the component, whose engine may hold their handlers
  StatusProbe second;
  fake::FakeBackend backend;
  std::shared_ptr<fake::FakeDevice> device;
  TKestrix port;
};

// Arriving bytes keep the reader thread reporting `HR_CanRead` through the engine's hook; an
// `Open` of the open port must not replace that hook under it.
TEST_F(SecondReviewTest, OpenWhileOpenLeavesTheHookTheReaderThreadIsCalling) {
  port.SetOnStatus(first.handler());
  port.SetOnRxData([&](QObject*) { port.ReadData(); });
  port.Open();
  const auto arriving = [&](int atLeast) {
    return pumpUntil([&] {
      device->pushInput("more");
      return first.count(HR_CanRead) >= atLeast;
    });
  };
  ASSERT_TRUE(arriving(3));

  port.SetOnStatus(second.handler());
  for (int i = 0; i < 200; ++i) {
    device->pushInput("x");
    port.Open();
    ProcessMessages();
  }
  ASSERT_TRUE(arriving(first.count(HR_CanRead) + 3));
  EXPECT_EQ(second.count(HR_CanRead), 0) << "Open while open does nothing";
  port.Close();

  port.Open();
  EXPECT_EQ(second.count(HR_Connect), 1) << "the next Open after a close installs it";
  port.Close();
}

}  // namespace
