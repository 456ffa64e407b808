/*
 * Builds a small fake sysfs tree and checks what the engine tells about the serial ports in it:
 * the fields read for a USB adapter, the one-line text shown for each kind of port, and the stamp
 * that tells whether the set of ports has changed. The fixture fills the tree before each test,
 * and mapOf points the engine at its folders instead of the machine's. Only the last test asks the
 * real machine, so it asserts no more than the closing loopback entry.
 */
#include "engine/DeviceMapPorts_p.h"
#include "engine/PortInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/SysfsTree.h"

namespace quillet::test {
namespace {

// The third member, the UART type probe, stays empty, so describing a port or taking a stamp here
// cannot ask a device for its type.
os::SerialDeviceMap mapOf(const SysfsTree& tree) {
  return {tree.classRoot().string(), tree.deviceRoot().string(), {}};
}

// The machine's kinds of serial device, each as the kernel lays it out.
class PortInfoTest : public testing::Test {
 protected:
  void SetUp() override {
    // A usb-serial adapter: the terminal hangs below the interface, below the USB device.
    tree.addFtdiAdapter();
    // An ACM modem: the terminal's device is the interface.
    tree.addTty("ttyACM0", "usb1/1-3/1-3:1.0");
    tree.setDriver("usb1/1-3/1-3:1.0", "cdc_acm", "usb");
    tree.setAttributes("usb1/1-3", {{"idVendor", "303a"},
                                    {"idProduct", "1001"},
                                    {"manufacturer", "Espressif"},
                                    {"product", "Espressif USB JTAG/serial debug unit"}});
    // A cheap adapter whose firmware carries no names.
    tree.addTty("ttyUSB1", "usb1/1-2/1-2:1.0/ttyUSB1");
    tree.setDriver("usb1/1-2/1-2:1.0/ttyUSB1", "ch341");
    tree.setAttributes("usb1/1-2", {{"idVendor", "1a86"}, {"idProduct", "7523"}});
    // A board's own UART, and an 8250 port on the serial-base bus (Linux 6.5 on).
    tree.addTty("ttyAMA0", "platform/fe201000.serial");
    tree.setDriver("platform/fe201000.serial", "uart-pl011", "amba");
    // Three levels carry three driver names: serial8250, ctrl and port. The description of ttyS1
    // has to climb past the two serial-base ones and say serial8250.
    tree.setDriver("platform/serial8250", "serial8250", "platform");
    tree.setDriver("platform/serial8250/serial8250:0", "ctrl", "serial-base");
    tree.addTty("ttyS1", "platform/serial8250/serial8250:0/serial8250:0.1");
    tree.setDriver("platform/serial8250/serial8250:0/serial8250:0.1", "port", "serial-base");
    tree.addVirtual("tty0");
  }

  // Taking front() relies on describePorts giving an entry even for a name it knows nothing about,
  // such as an empty one.
  std::string describe(const std::string& name) const {
    return portDescription(describePorts({name}, mapOf(tree)).front());
  }

  std::string node(const std::string& name) const { return (tree.deviceRoot() / name).string(); }

  SysfsTree tree;
};

TEST_F(PortInfoTest, ReadsWhatAUsbAdapterTells) {
  const std::vector<PortInfo> ports = describePorts({node("ttyUSB0")}, mapOf(tree));
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_EQ(ports[0].name, node("ttyUSB0"));
  const os::SerialDeviceInfo expected{
      "0403",
      "6001",
      "FTDI",
      "FT232R USB UART",
      "A50285BI",
      "ftdi_sio",
      node(std::string("serial/by-id/") + SysfsTree::kFtdiStableName)};
  EXPECT_EQ(ports[0].device, expected);
}

TEST_F(PortInfoTest, DescribesEachKindOfPortInOneLine) {
  // A product text that already starts with the manufacturer is not prefixed again, so ttyACM0
  // reads "Espressif USB JTAG" with one Espressif. Without any names the ids take their place, as
  // in "USB 1a86:7523". Unknown, virtual and foreign paths give an empty text, not an error.
  const struct {
    std::string name;
    std::string description;
  } cases[] = {
      {node("ttyUSB0"), "FTDI FT232R USB UART (0403:6001), serial A50285BI, ftdi_sio, " +
                            node(std::string("serial/by-id/") + SysfsTree::kFtdiStableName)},
      {node("ttyACM0"), "Espressif USB JTAG/serial debug unit (303a:1001), cdc_acm"},
      {node("ttyUSB1"), "USB 1a86:7523, ch341"},
      {node("ttyAMA0"), "uart-pl011"},
      {node("ttyS1"), "serial8250"},
      {node("tty0"), ""},
      {node("ttyUSB7"), ""},
      {"/elsewhere/ttyUSB0", ""},
      {"", ""},
      {"loop://", "built-in loopback: what is sent comes back"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(c.name), c.description);
  }
}

TEST_F(PortInfoTest, KeepsTheOrderAndTheDuplicatesOfTheNames) {
  const std::vector<std::string> names = {node("ttyUSB1"), "loop://", node("ttyUSB1")};
  std::vector<std::string> described;
  for (const PortInfo& port : describePorts(names, mapOf(tree))) {
    described.push_back(port.name);
  }
  EXPECT_EQ(described, names);
}

TEST_F(PortInfoTest, TheStampChangesWhenAnAdapterComesOrGoes) {
  const auto stamp = [&] { return serialPortStamp(mapOf(tree)); };
  const std::string before = stamp();
  EXPECT_EQ(stamp(), before);

  tree.addTty("ttyUSB2", "usb1/1-4/1-4:1.0/ttyUSB2");
  const std::string plugged = stamp();
  EXPECT_NE(plugged, before);

  // A by-id link alone must change the stamp: it can turn up after the terminal itself, and the
  // description shows it.
  tree.addStableName("usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0", "ttyUSB2");
  const std::string named = stamp();
  EXPECT_NE(named, plugged);

  tree.removeTty("ttyUSB2");
  EXPECT_NE(stamp(), named);
}

TEST(PortInfo, TheMachinesOwnListFollowsThePortNames) {
  std::vector<std::string> names;
  for (const PortInfo& port : serialPortInfo()) {
    names.push_back(port.name);
  }
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.back(), "loop://");
}

}  // namespace
}  // namespace quillet::test
