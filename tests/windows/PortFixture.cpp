/*
 * Prepares a test's port by creating its device side, either a driver model named COM50 or a peer
 * on the first bridged port, and only then connecting the engine and configuring the line.
 */
#include "tests/windows/PortFixture.h"

#include <vector>

#include "tests/windows/DevicePeer.h"

namespace quillet::test {

std::string driverName(const ::testing::TestParamInfo<Driver>& info) {
  return info.param == Driver::Model ? "Model" : "Pty";
}

void PortFixture::open(Driver driver) {
  if (driver == Driver::Model) {
    name = "COM50";
    auto driverModel = std::make_unique<DriverModel>(name);
    // Taken before the move empties driverModel; peer owns the object, and model stays null for
    // Pty.
    model = driverModel.get();
    peer = std::move(driverModel);
  } else {
    const std::vector<std::string> ports = bridgedPorts();
    if (ports.empty())
      GTEST_SKIP() << "needs the COM ports that scripts/test-windows maps to pseudo-terminals";
    name = ports.front();
    peer = std::make_unique<DevicePeer>(name);
  }
  serial.Connect(name);
  ASSERT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
  serial.Config(115200, 8, 'N', SB1, false, false);
  ASSERT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
}

}  // namespace quillet::test
