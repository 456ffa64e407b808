// The engine on loop:// where the loopback is the in-memory one: data, waits and settings.
// Its modem lines are checked at the layer by tests/os/LoopDeviceTest.cpp, built here too.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "engine/BlockSerial.h"

namespace {

using namespace std::chrono_literals;

class LoopPort : public ::testing::Test {
 protected:
  void SetUp() override {
    serial.Connect("loop://");
    ASSERT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
  }
  TBlockSerial serial;
};

TEST_F(LoopPort, WhatIsSentComesBackAndWaitsEndOnIt) {
  serial.Config(115200, 8, 'N', SB1, false, false);
  ASSERT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(serial.CanRead(100));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 90ms);
  serial.SendString("AT\r\n");
  EXPECT_TRUE(serial.CanRead(1000));
  EXPECT_EQ(serial.RecvString(1000), "AT");
  EXPECT_TRUE(serial.CanWrite(1000));
  serial.Config(9600, 8, 'N', SB1andHalf, false, false);
  EXPECT_EQ(serial.LastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
