// What a serial device is, for a person choosing among several: read from sysfs beside the
// device map, or on Windows from SetupAPI, without opening the
// device.
//
// A USB adapter tells its vendor and product numbers and, when its firmware carries them, its
// maker's and product's names and its serial number; every device tells the driver that holds
// it. udev gives each USB adapter a name below /dev/serial/by-id/ that stays the same whichever
// socket it is plugged into, and that name is found too.
#pragma once

#include <string>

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
// read from sysfs; on Windows from SetupAPI, where the product is the device's friendly name
// and there is no stable name.
SerialDeviceInfo describeSerialPort(const std::string& name);

// The name of the group that owns the device node of the port `name` (an engine's device name:
// a path, or COMn), whose members may open it: on Linux "dialout" mostly, but "uucp" on some
// systems and another group for some adapters. Empty where it cannot be told.
std::string deviceGroup(const std::string& name);

// A short text that changes whenever a port comes or goes, cheap enough to take every second
// to notice an adapter being plugged in or pulled out: on Linux the stamp of the machine's own
// device map (below), elsewhere the list of ports itself.
std::string serialPortsStamp();

}  // namespace quillet::os
