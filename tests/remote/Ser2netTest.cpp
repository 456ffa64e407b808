// The engine on ports served by ser2net, in front of a pseudo-terminal whose master side the
// test plays as the device.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/BlockSerial.h"
#include "tests/remote/Servers.h"
#include "tests/support/Pty.h"

namespace remote_tests {
namespace {

class Ser2netPort : public ::testing::TestWithParam<Ser2net::Accepter> {
 protected:
  void SetUp() override {
    server = std::make_unique<Ser2net>(GetParam(), pty.slavePath());
    serial.Connect(server->url());
    ASSERT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
  }

  testing_support::Pty pty;
  std::unique_ptr<Ser2net> server;
  TBlockSerial serial;
};

TEST_P(Ser2netPort, CarriesDataBothWays) {
  serial.SendString("hello\r\n");
  EXPECT_EQ(pty.receive(7), "hello\r\n");
  pty.send("world\r\n");
  EXPECT_EQ(serial.RecvString(2000), "world");
  EXPECT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
}

INSTANTIATE_TEST_SUITE_P(Accepters, Ser2netPort,
                         ::testing::Values(Ser2net::Accepter::Rfc2217, Ser2net::Accepter::Raw),
                         [](const ::testing::TestParamInfo<Ser2net::Accepter>& param) {
                           return param.param == Ser2net::Accepter::Rfc2217 ? "Rfc2217" : "Raw";
                         });

}  // namespace
}  // namespace remote_tests
