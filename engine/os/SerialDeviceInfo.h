// What a serial device is, for a person choosing among several: read from sysfs beside the
// device map (engine/os/SerialDeviceMap.h), without opening the device.
//
// A USB adapter tells its vendor and product numbers and, when its firmware carries them, its
// maker's and product's names and its serial number; every device tells the driver that holds
// it. udev gives each USB adapter a name below /dev/serial/by-id/ that stays the same whichever
// socket it is plugged into, and that name is found too.
#pragma once

#include <string>

#include "engine/os/SerialDeviceMap.h"

namespace quillet::os {

// Each field is empty when the device does not tell it.
struct SerialDeviceInfo {
  std::string vendorId;      // USB vendor number, four hex digits ("0403")
  std::string productId;     // USB product number ("6001")
  std::string manufacturer;  // USB maker's name ("FTDI")
  std::string product;       // USB product's name ("FT232R USB UART")
  std::string serialNumber;  // USB serial number ("A50285BI")
  std::string driver;        // the kernel driver ("ftdi_sio", "cdc_acm", "serial8250")
  std::string byIdPath;      // the stable name ("/dev/serial/by-id/usb-FTDI_...-if00-port0")

  bool operator==(const SerialDeviceInfo&) const = default;
};

// What this machine tells of the port `name`, a name as `serialPorts` gives it. On Linux it is
// read from sysfs; elsewhere nothing is known yet, and every field is empty.
SerialDeviceInfo describeSerialPort(const std::string& name);

// The name of the group that owns the device node of the port `name` (an engine's device name:
// a path, or COMn), whose members may open it: on Linux "dialout" mostly, but "uucp" on some
// systems and another group for some adapters. Empty where it cannot be told.
std::string deviceGroup(const std::string& name);

// A short text that changes whenever a port comes or goes, cheap enough to take every second
// to notice an adapter being plugged in or pulled out: on Linux the stamp of the machine's own
// device map (below), elsewhere the list of ports itself.
std::string serialPortsStamp();

// Linux: what `map` tells of the device at `devicePath`, a path below `map.deviceRoot` as
// `serialDevicePaths` gives it. A path that the map does not hold gives empty fields.
SerialDeviceInfo serialDeviceInfo(const SerialDeviceMap& map, const std::string& devicePath);

// Linux: a text that changes whenever a terminal, or a stable name for one, comes or goes in
// `map`. It costs two folder listings and a link read per entry, and no device access.
std::string serialDeviceStamp(const SerialDeviceMap& map);

}  // namespace quillet::os
