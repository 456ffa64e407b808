// Regression tests for faults found in the engine's receive side on a second look.
#include <gtest/gtest.h>

#include "tests/engine/EngineFixture.h"

namespace quillet::test {
namespace {

using SecondReviewTest = FakePortTest;

// A count of 0 needs no buffer at all; the packet taken still goes to the look-ahead buffer.
TEST_F(SecondReviewTest, RecvBufferExOfNothingNeedsNoBuffer) {
  device->pushInput("abc");
  EXPECT_EQ(serial.RecvBufferEx(nullptr, 0, 0), 0);
  EXPECT_EQ(serial.LastError(), sOK);
  EXPECT_EQ(serial.LineBuffer(), "abc");
}

}  // namespace
}  // namespace quillet::test
