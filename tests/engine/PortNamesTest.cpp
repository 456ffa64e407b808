/*
 * Checks which serial ports are listed and in what order, and the helpers that the list rests on:
 * the UART type probe, the natural order and the comma-separated text. The listing tests lay out a
 * fake sysfs tree, hand it over through mapOf together with a FakeProbe, and compare the resulting
 * text; afterwards the probe's record shows which ports were asked. A few tests touch the real
 * system instead, and those assert only what holds on any machine.
 */
#include "engine/DeviceMapPorts_p.h"
#include "engine/PortNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/Pty.h"
#include "tests/support/SysfsTree.h"

namespace quillet::test {
namespace {

namespace fs = std::filesystem;

using Items = std::vector<std::string>;

// Answers the UART type question from a table and remembers who was asked.
struct FakeProbe {
  std::map<std::string, std::optional<int>> answers;
  std::vector<std::string> asked;

  // The returned function holds a pointer to this object, so the FakeProbe must outlive any map
  // built from it. A path missing from the table is recorded as asked and gets no answer.
  os::UartTypeProbe function() {
    return [this](const std::string& path) -> std::optional<int> {
      asked.push_back(path);
      const auto found = answers.find(path);
      return found == answers.end() ? std::nullopt : found->second;
    };
  }
};

// The numbers follow the Linux UART types: 0 means that the driver found no UART behind the port,
// 4 is a 16550A.
constexpr int kPortUnknown = 0;
constexpr int kPort16550A = 4;

// Names under /dev are only text here, since the fake probe answers for them and no such device
// has to exist.
os::SerialDeviceMap mapOf(const SysfsTree& tree, FakeProbe& probe) {
  return {tree.classRoot().string(), "/dev", probe.function()};
}

TEST(SerialPortNames, ListsHardwareTerminalsInNaturalOrderThenLoopback) {
  SysfsTree tree;
  tree.addTty("ttyUSB10", "pci0000:00/usb1/1-2/1-2:1.0/ttyUSB10");
  tree.setDriver("pci0000:00/usb1/1-2/1-2:1.0/ttyUSB10", "ftdi_sio");
  tree.addTty("ttyUSB2", "pci0000:00/usb1/1-1/1-1:1.0/ttyUSB2");
  tree.setDriver("pci0000:00/usb1/1-1/1-1:1.0/ttyUSB2", "cp210x");
  tree.addTty("ttyACM0", "pci0000:00/usb1/1-3/1-3:1.0");
  tree.setDriver("pci0000:00/usb1/1-3/1-3:1.0", "cdc_acm");
  tree.addTty("ttyAMA0", "platform/fe201000.serial");
  tree.setDriver("platform/fe201000.serial", "uart-pl011");
  // Sysfs cannot hold a slash in an entry's name and writes it as an exclamation mark, so this one
  // must come back as /dev/ttyGS/0.
  tree.addTty("ttyGS!0", "platform/gadget");
  for (const char* name : {"tty", "tty0", "tty1", "tty63", "console", "ptmx", "ttyp0", "ptyp0"}) {
    tree.addVirtual(name);
  }
  FakeProbe probe;

  EXPECT_EQ(GetSerialPortNames(mapOf(tree, probe)),
            "/dev/ttyACM0,/dev/ttyAMA0,/dev/ttyGS/0,/dev/ttyUSB2,/dev/ttyUSB10,loop://");
  EXPECT_TRUE(probe.asked.empty()) << "only the 8250 driver's ports may be opened";
}

// The 8250 driver's ports, as laid out before Linux 6.5 (the device link names the driver's
// platform device) and since (it names a port on the serial-base bus, two levels below).
TEST(SerialPortNames, Keeps8250PortsOnlyWhenTheProbeFindsAUart) {
  struct Case {
    const char* name;
    bool portBusLayout;
    std::optional<int> answer;
    bool kept;
  };
  const Case cases[] = {
      {"ttyS0", false, kPortUnknown, false}, {"ttyS1", false, kPort16550A, true},
      {"ttyS2", false, std::nullopt, false}, {"ttyS10", true, kPortUnknown, false},
      {"ttyS11", true, kPort16550A, true},   {"ttyS12", true, std::nullopt, false},
  };
  SysfsTree tree;
  tree.setDriver("platform/serial8250", "serial8250");
  tree.setDriver("platform/serial8250/serial8250:0", "ctrl");
  FakeProbe probe;
  for (const Case& c : cases) {
    // Skipping the four letters of "ttyS" leaves the number: ttyS10 sits at serial8250:0.10.
    const std::string device =
        c.portBusLayout ? "platform/serial8250/serial8250:0/serial8250:0." + std::string(c.name + 4)
                        : "platform/serial8250";
    tree.addTty(c.name, device);
    if (c.portBusLayout) {
      tree.setDriver(device, "port");
    }
    probe.answers["/dev/" + std::string(c.name)] = c.answer;
  }
  // A UART that the firmware describes is bound to another driver and is kept unasked.
  tree.addTty("ttyS4", "pnp0/00:04");
  tree.setDriver("pnp0/00:04", "serial");

  const Items ports = ParseCommaList(GetSerialPortNames(mapOf(tree, probe)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The count is compared with a bool, so a kept port must appear exactly once and a dropped one
    // not at all; a port listed twice fails too.
    EXPECT_EQ(std::count(ports.begin(), ports.end(), "/dev/" + std::string(c.name)), c.kept);
  }
  EXPECT_EQ(ports, (Items{"/dev/ttyS1", "/dev/ttyS4", "/dev/ttyS11", "loop://"}));
  // The order of asking is left open, so the record is sorted first. This is plain byte order, not
  // the natural one, which is why ttyS2 comes after ttyS12 below.
  std::sort(probe.asked.begin(), probe.asked.end());
  EXPECT_EQ(probe.asked, (Items{"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS10", "/dev/ttyS11",
                                "/dev/ttyS12", "/dev/ttyS2"}));
}

TEST(SerialPortNames, WithoutATtyClassOnlyLoopbackIsListed) {
  SysfsTree tree;
  std::ofstream(tree.root() / "not-a-folder") << "x";
  FakeProbe probe;
  for (const fs::path& classRoot : {tree.root() / "missing", tree.root() / "not-a-folder"}) {
    SCOPED_TRACE(classRoot);
    EXPECT_EQ(GetSerialPortNames({classRoot.string(), "/dev", probe.function()}), "loop://");
  }
}

TEST(SerialPortNames, SkipsEntriesThatCannotBeRead) {
  SysfsTree tree;
  tree.addTty("ttyUSB0", "usb1/1-1");
  // Two kinds of dangling link: here the entry of the class folder itself leads nowhere, while
  // ttyUSB2 below is a real entry whose device link does. Neither may end the listing or hide
  // ttyUSB0.
  fs::create_directory_symlink(tree.root() / "gone", tree.classRoot() / "ttyUSB1");
  tree.addVirtual("ttyUSB2");
  fs::create_directory_symlink(tree.root() / "gone", tree.classRoot() / "ttyUSB2" / "device");
  FakeProbe probe;

  EXPECT_EQ(GetSerialPortNames(mapOf(tree, probe)), "/dev/ttyUSB0,loop://");
}

TEST(SerialPortNames, TheMachinesOwnListEndsWithLoopback) {
  const Items ports = ParseCommaList(GetSerialPortNames());
  ASSERT_FALSE(ports.empty());
  EXPECT_EQ(ports.back(), "loop://");
}

TEST(UartTypeProbe, GivesNoAnswerForNodesThatAreNoUart) {
  Pty pty;
  SysfsTree folder;
  const fs::path file = folder.root() / "regular-file";
  std::ofstream(file) << "x";
  // The nodes fail in different ways: the first cannot be opened, the pty is a terminal without a
  // UART, and the last two are no terminals at all. Each must give nullopt, which differs from an
  // answer of 0.
  for (const std::string& path : {std::string("/nonexistent/ttyS0"), pty.slavePath(),
                                  std::string("/dev/null"), file.string()}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(os::probeUartType(path), std::nullopt);
  }
}

TEST(NaturalOrder, ComparesDigitRunsByValue) {
  // Digit runs compare as numbers of any length, so a value far beyond 64 bits must not overflow.
  // Leading zeros matter only between equal values: ttyS01 comes before ttyS1, yet ttyS1 comes
  // before ttyS02 because 1 is less than 2.
  struct Case {
    const char* a;
    const char* b;
  };
  // Each `a` comes strictly before its `b`.
  const Case cases[] = {
      {"ttyUSB2", "ttyUSB10"},
      {"ttyS9", "ttyS10"},
      {"ttyACM0", "ttyS0"},
      {"ttyS0", "ttyUSB0"},
      {"tty", "tty0"},
      {"ttyS1", "ttyS1a"},
      {"ttyS2", "ttyS100000000000000000000000000000"},
      {"ttyS01", "ttyS1"},
      {"ttyS1", "ttyS02"},
      {"/dev/ttyUSB9", "/dev/ttyUSB10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " < " + c.b);
    EXPECT_TRUE(os::naturalLess(c.a, c.b));
    // Checking the reverse as well, and equal names below, keeps the order strict, which std::sort
    // requires of a comparison.
    EXPECT_FALSE(os::naturalLess(c.b, c.a));
  }
  EXPECT_FALSE(os::naturalLess("ttyS3", "ttyS3"));
}

struct CommaCase {
  Items items;
  std::string text;
};

// An item is quoted when it holds a space, a control character, a comma or a quote, and inner
// quotes are doubled. Bytes from 0x21 up, 0x7f and UTF-8 included, need no quotes for their own
// sake. A single empty item is written as two quotes, because the empty text already means an
// empty list; among several items an empty one stays bare, as in "a,".
const CommaCase kCommaCases[] = {
    {{"COM1", "COM3"}, "COM1,COM3"},
    {{"COM3", "COM1"}, "COM3,COM1"},
    {{"COM5"}, "COM5"},
    {{"My Port"}, "\"My Port\""},
    {{"say \"hi\""}, "\"say \"\"hi\"\"\""},
    {{"\""}, "\"\"\"\""},
    {{"a,b", "c"}, "\"a,b\",c"},
    {{""}, "\"\""},
    {{}, ""},
    {{"COM1", "COM1"}, "COM1,COM1"},
    {{"a", ""}, "a,"},
    {{"", ""}, ","},
    {{"tab\there", std::string("nul\0", 4), "\x1f"},
     "\"tab\there\",\"" + std::string("nul\0", 4) + "\",\"\x1f\""},
    {{"\x7f", "\xc3\xa9t\xc3\xa9", "!"}, "\x7f,\xc3\xa9t\xc3\xa9,!"},
    {{"/dev/ttyUSB0", "loop://"}, "/dev/ttyUSB0,loop://"},
};

TEST(CommaList, ABuiltListParsesBackToItsItems) {
  for (const CommaCase& c : kCommaCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CommaList(c.items), c.text);
    EXPECT_EQ(ParseCommaList(c.text), c.items);
  }
}

TEST(CommaList, ParsesTextsThatNoBuilderWrote) {
  // These texts parse only one way, since CommaList would write the items differently. Text after
  // a closing quote joins the item, an unclosed quote runs to the end, and a bare space does not
  // split.
  const CommaCase cases[] = {
      {{"ab", "c"}, "\"a\"b,c"},
      {{"a", "open, to the end"}, "a,\"open, to the end"},
      {{"x y"}, "x y"},
  };
  for (const CommaCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseCommaList(c.text), c.items);
  }
}

}  // namespace
}  // namespace quillet::test
