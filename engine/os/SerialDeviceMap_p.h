// The serial devices present on a Linux machine, read from sysfs. This is what the engine lists
// as the ports a user can choose.
//
// A terminal counts when its sysfs entry has a `device` link, that is a real device behind it:
// USB serial adapters, ACM modems, UARTs and the like. Virtual consoles, pseudo-terminals and
// the console have no such link and are left out. The kernel's 8250 driver registers a fixed
// number of ports (ttyS0..ttyS31 on a PC) whether or not a UART sits behind them; those are
// asked for their UART type and left out when the answer is "none", or when no answer comes.
// Other terminals are never opened here, since opening one raises DTR and RTS and resets many
// boards (an Arduino among them) just because a port list was drawn.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/os/SerialDeviceInfo.h"

namespace quillet::os {

// The UART type of the terminal at `devicePath` (0 when the driver knows of no UART there), or
// nothing when the node cannot be opened or asked.
using UartTypeProbe = std::function<std::optional<int>(const std::string& devicePath)>;

// The real probe: asks the driver through TIOCGSERIAL.
std::optional<int> probeUartType(const std::string& devicePath);

// Where the device map is read from; tests point it at a tree of their own.
struct SerialDeviceMap {
  std::string ttyClassRoot = "/sys/class/tty";
  std::string deviceRoot = "/dev";
  UartTypeProbe probe = probeUartType;
};

// The device paths (`deviceRoot` + "/" + terminal name) of the serial devices in `map`, in
// natural order. Entries that cannot be read are skipped; a missing class gives no devices.
std::vector<std::string> serialDevicePaths(const SerialDeviceMap& map);

// Whether the character device with these numbers can be a serial line. Refused are the
// terminals that only look like one: the controlling-terminal alias /dev/tty, the console,
// the pseudo-terminal multiplexer (/dev/ptmx and /dev/pts/ptmx) and the virtual consoles
// /dev/tty0 to /dev/tty63. Opening one of those as a port would turn the user's own terminal
// raw, or send into nothing. The numbers, not the name, decide, so a link to one is refused too.
bool isSerialLineDevice(unsigned major, unsigned minor);

// Whether the character device with this major number is the slave of a pseudo-terminal pair
// (/dev/pts/N, or a BSD-style /dev/ttyp0). Such a terminal keeps no output queue: the kernel
// hands written bytes to the master side at once, and its output count is always 0.
bool isPseudoTerminalSlave(unsigned major);

// Natural order of names: runs of digits compare by their value, so ttyUSB2 comes before
// ttyUSB10; everything else compares byte by byte. Names that differ only in leading zeros
// still have a fixed order.
bool naturalLess(const std::string& a, const std::string& b);

// Linux: what `map` tells of the device at `devicePath`, a path below `map.deviceRoot` as
// `serialDevicePaths` gives it. A path that the map does not hold gives empty fields.
SerialDeviceInfo serialDeviceInfo(const SerialDeviceMap& map, const std::string& devicePath);

// Linux: a text that changes whenever a terminal, or a stable name for one, comes or goes in
// `map`. It costs two folder listings and a link read per entry, and no device access.
std::string serialDeviceStamp(const SerialDeviceMap& map);

}  // namespace quillet::os
