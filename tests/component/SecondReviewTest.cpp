// Regression tests for faults found in the component on a second look.
#include "component/Kestrix.h"

#include <gtest/gtest.h>

#include "component/Thread.h"
#include "tests/support/FakeDevice.h"
#include "tests/support/component/Pump.h"

namespace quillet::test {
namespace {

const std::string kPort = "fake://second-review";

class SecondReviewTest : public testing::Test {
 protected:
  SecondReviewTest() : device(backend.add(kPort)) { port.SetDevice(kPort); }

  StatusProbe first;  // both outlive the component, whose engine may hold their handlers
  StatusProbe second;
  FakeBackend backend;
  std::shared_ptr<FakeDevice> device;
  TKestrix port;
};

// Unread bytes keep the reader thread reporting `HR_CanRead` through the engine's hook; an
// `Open` of the open port must not replace that hook under it.
TEST_F(SecondReviewTest, OpenWhileOpenLeavesTheHookTheReaderThreadIsCalling) {
  port.SetOnStatus(first.handler());
  port.Open();
  device->pushInput("unread");
  ASSERT_TRUE(pumpUntil([&] { return first.count(HR_CanRead) >= 3; }));

  port.SetOnStatus(second.handler());
  for (int i = 0; i < 200; ++i) {
    port.Open();
    ProcessMessages();
  }
  const int before = first.count(HR_CanRead);
  ASSERT_TRUE(pumpUntil([&] { return first.count(HR_CanRead) > before + 3; }));
  EXPECT_EQ(second.count(HR_CanRead), 0) << "Open while open does nothing";
  port.Close();

  port.Open();
  EXPECT_EQ(second.count(HR_Connect), 1) << "the next Open after a close installs it";
  port.Close();
}

}  // namespace
}  // namespace quillet::test
