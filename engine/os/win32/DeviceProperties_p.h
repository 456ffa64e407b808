// What SetupAPI tells of a port's device, as it tells it, and what a person choosing among
// ports is shown of it (engine/os/SerialDeviceInfo.h). The reading is in
// engine/os/win32/SerialDeviceInfo.cpp; the making sense here, apart, so that it is tested on
// values recorded from real devices.
#pragma once

#include <string>
#include <vector>

#include "engine/os/SerialDeviceInfo.h"

namespace quillet::os::win32 {

struct DeviceProperties {
  std::string friendlyName;  // "USB Serial Port (COM3)"
  std::string manufacturer;  // "FTDI"; "(Standard port types)" for a built-in port
  std::vector<std::string>
      hardwareIds;         // "USB\VID_0403&PID_6001&REV_0600", "USB\VID_0403&PID_6001"
  std::string instanceId;  // "USB\VID_0403&PID_6001\A50285BI"
  std::string service;     // the driver: "FTSER2K", "usbser", "Serial"
};

// The description of the port: the friendly name without the port's own name in it, the
// maker, the USB numbers in lower-case hex as Linux gives them, the USB serial number where the
// device has one, and the driver.
SerialDeviceInfo describeDevice(const DeviceProperties& properties);

}  // namespace quillet::os::win32
