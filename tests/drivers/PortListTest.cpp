// The port list and its descriptions read from a real sysfs: the guest's UARTs, QEMU's FTDI
// adapter and the CDC ACM line, and the list's stamp as the adapter goes and comes back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/PortInfo.h"
#include "engine/PortNames.h"
#include "tests/drivers/Bed.h"

namespace bed = quillet::bed;
using testing::HasSubstr;

TEST(UsbPortList, EachDriversPortIsListedWithWhatItIs) {
  const std::string names = GetSerialPortNames();
  for (const char* path : {bed::kPeerUart, bed::kBreakUart, bed::kLoopUart, bed::kFtdi, bed::kAcm})
    EXPECT_THAT(names, HasSubstr(path));

  struct Expected {
    const char* path;
    const char* driver;
    const char* vendorId;
  };
  // The UARTs are found through the firmware's table, as on a PC: the 8250's PnP driver, whose
  // name is "serial", holds them.
  const Expected table[] = {{bed::kLoopUart, "serial", ""},
                            {bed::kFtdi, "ftdi_sio", "0403"},
                            {bed::kAcm, "cdc_acm", "0525"}};
  for (const Expected& expected : table) {
    const auto described = quillet::describePorts({expected.path});
    ASSERT_EQ(described.size(), 1u);
    EXPECT_EQ(described[0].device.driver, expected.driver) << expected.path;
    EXPECT_EQ(described[0].device.vendorId, expected.vendorId) << expected.path;
    EXPECT_THAT(quillet::portDescription(described[0]), HasSubstr(expected.driver));
  }
}

TEST(UsbPortList, TheStampMovesAsTheAdapterGoesAndComesBack) {
  const std::string before = quillet::serialPortStamp();
  ASSERT_EQ(bed::askHost("unplug ftdi"), "ok");
  ASSERT_TRUE(bed::waitForPath(bed::kFtdi, false, 10000));
  const std::string without = quillet::serialPortStamp();
  EXPECT_NE(without, before);
  EXPECT_THAT(GetSerialPortNames(), testing::Not(HasSubstr(bed::kFtdi)));

  ASSERT_EQ(bed::askHost("plug ftdi"), "ok");
  ASSERT_TRUE(bed::waitForPath(bed::kFtdi, true, 15000));
  EXPECT_NE(quillet::serialPortStamp(), without);
  EXPECT_THAT(GetSerialPortNames(), HasSubstr(bed::kFtdi));
}
