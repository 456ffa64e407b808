// The port list on Windows: the registry's serial devices in natural order, then loop://.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/PortNames.h"
#include "engine/os/SerialDeviceMap_p.h"
#include "tests/windows/DevicePeer.h"

namespace quillet::test {
namespace {

TEST(PortList, RegistryPortsInNaturalOrderThenTheLoopback) {
  const std::vector<std::string> ports = ParseCommaList(GetSerialPortNames());
  ASSERT_FALSE(ports.empty());
  EXPECT_EQ(ports.back(), "loop://");
  EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end() - 1, os::naturalLess));
  const std::vector<std::string> bridged = bridgedPorts();
  if (bridged.empty())
    GTEST_SKIP() << "needs the COM ports that scripts/test-windows maps to pseudo-terminals";
  for (const std::string& port : bridged)
    EXPECT_NE(std::find(ports.begin(), ports.end(), port), ports.end()) << port;
}

}  // namespace
}  // namespace quillet::test
