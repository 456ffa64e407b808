// Line settings that a real driver does not take: a 16550A clocked for 115200 at most, and an
// FTDI adapter asked for a frame that QEMU's FT232 refuses.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/drivers/Bed.h"

namespace bed = quillet::bed;
using testing::HasSubstr;

namespace {

// The settings the driver holds now, read beside the engine's own descriptor.
termios driverSettings(const char* path) {
  termios settings{};
  const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    ::tcgetattr(fd, &settings);
    ::close(fd);
  }
  return settings;
}

}  // namespace

class UartRates : public testing::TestWithParam<int> {};

TEST_P(UartRates, ARateBeyondTheUartsClockIsReportedNotTaken) {
  auto port = bed::openPort(bed::kLoopUart);
  ASSERT_EQ(port->LastError(), sOK) << port->LastErrorDesc();
  port->Config(9600, 8, 'N', SB1, false, false);
  ASSERT_EQ(port->LastError(), sOK) << port->LastErrorDesc();

  port->Config(GetParam(), 8, 'N', SB1, false, false);
  EXPECT_EQ(port->LastError(), ErrSettingNotTaken) << port->LastErrorDesc();
  EXPECT_THAT(port->LastErrorDesc(), HasSubstr(std::to_string(GetParam())));
  EXPECT_THAT(port->LastErrorDesc(), HasSubstr("9600"));
  // What the report rests on: the driver kept its old rate.
  const termios kept = driverSettings(bed::kLoopUart);
  EXPECT_EQ(cfgetospeed(&kept), B9600);
}

INSTANTIATE_TEST_SUITE_P(UartConfig, UartRates, testing::Values(230400, 250000, 1000000));

TEST(UartConfig, RatesTheUartTakesAreOk) {
  auto port = bed::openPort(bed::kLoopUart);
  ASSERT_EQ(port->LastError(), sOK) << port->LastErrorDesc();
  for (const int rate : {1200, 57600, 115200}) {
    port->Config(rate, 8, 'E', SB2, false, false);
    EXPECT_EQ(port->LastError(), sOK) << rate << ": " << port->LastErrorDesc();
  }
  const termios kept = driverSettings(bed::kLoopUart);
  EXPECT_EQ(cfgetospeed(&kept), B115200);
}

TEST(FtdiConfig, AFrameTheAdapterRefusesIsReportedNotTaken) {
  auto port = bed::openPort(bed::kFtdi);
  ASSERT_EQ(port->LastError(), sOK) << port->LastErrorDesc();
  port->Config(9600, 8, 'N', SB1, false, false);
  ASSERT_EQ(port->LastError(), sOK) << port->LastErrorDesc();

  port->Config(9600, 5, 'M', SB1andHalf, false, false);
  const termios kept = driverSettings(bed::kFtdi);
  EXPECT_EQ(port->LastError(), ErrSettingNotTaken)
      << port->LastErrorDesc() << "; the driver holds c_cflag 0" << std::oct << kept.c_cflag;
  EXPECT_THAT(port->LastErrorDesc(), HasSubstr("5"));

  // A frame the adapter takes leaves the line working.
  port->Config(9600, 8, 'N', SB1, false, false);
  EXPECT_EQ(port->LastError(), sOK) << port->LastErrorDesc();
  port->SetBreak(10);
  EXPECT_EQ(port->LastError(), sOK) << port->LastErrorDesc();
}
