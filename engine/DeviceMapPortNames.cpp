// The port list read from a device map of the caller's choice; sysfs exists on Linux only.
#include "engine/DeviceMapPorts_p.h"

std::string GetSerialPortNames(const quillet::os::SerialDeviceMap& map) {
  return quillet::PortList(quillet::os::serialDevicePaths(map));
}
