// The ports' descriptions read from a device map of the caller's choice; sysfs exists on Linux
// only.
#include "engine/DeviceMapPorts_p.h"

namespace quillet {

std::vector<PortInfo> describePorts(const std::vector<std::string>& names,
                                    const os::SerialDeviceMap& map) {
  std::vector<PortInfo> ports;
  ports.reserve(names.size());
  for (const std::string& name : names) {
    ports.push_back({name, os::serialDeviceInfo(map, name)});
  }
  return ports;
}

std::string serialPortStamp(const os::SerialDeviceMap& map) {
  return os::serialDeviceStamp(map);
}

}  // namespace quillet
