// The ports present, each with what it is, so that a person with three adapters plugged in can
// tell which one is the board on the desk.
//
// The names are those of `GetSerialPortNames`, in its order; beside each goes what the device
// map tells of the device behind it (engine/os/SerialDeviceInfo.h). The built-in loopback port
// is described as such.
#pragma once

#include <string>
#include <vector>

#include "engine/os/SerialDeviceInfo.h"

namespace quillet {

struct PortInfo {
  std::string name;
  os::SerialDeviceInfo device;

  bool operator==(const PortInfo&) const = default;
};

// The ports of `GetSerialPortNames`, each with what it is.
std::vector<PortInfo> serialPortInfo();

// `names`, each with what this machine tells of it; a name it does not know gets empty fields.
std::vector<PortInfo> describePorts(const std::vector<std::string>& names);

// One line for a person, the known parts in this order, joined by ", ": the USB maker and
// product with their numbers, the serial number, the driver, the stable /dev/serial/by-id/ name;
// for example "FTDI FT232R USB UART (0403:6001), serial A50285BI, ftdi_sio,
// /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0". Empty when nothing is known.
std::string portDescription(const PortInfo& port);

// Changes whenever a port comes or goes; cheap enough to take every second (see
// `os::serialPortsStamp`).
std::string serialPortStamp();

}  // namespace quillet
