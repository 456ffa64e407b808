// The port list read from a device map of the caller's choice; sysfs exists on Linux only.
#include "engine/PortNames.h"

std::string GetSerialPortNames(const os::SerialDeviceMap& map) {
  return PortList(os::serialDevicePaths(map));
}
