/*
 * Connects the engine to /dev/ttyS2 and expects no error.
 */
#include <gtest/gtest.h>

#include "engine/BlockSerial.h"

TEST(UartLoopback, Opens) {
  TBlockSerial port;
  port.Connect("/dev/ttyS2");
  EXPECT_EQ(port.LastError(), sOK) << port.LastErrorDesc();
}
