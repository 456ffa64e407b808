// What Windows tells of a port: nothing is read yet beyond the registry's list of names.
#include "engine/os/SerialDeviceInfo.h"

#include "engine/os/SerialPorts_p.h"

namespace quillet::os {

SerialDeviceInfo describeSerialPort(const std::string& /*name*/) {
  return {};
}

std::string deviceGroup(const std::string& /*name*/) {
  return {};
}

std::string serialPortsStamp() {
  std::string stamp;
  for (const std::string& port : serialPorts()) {
    stamp += port;
    stamp += '\n';
  }
  return stamp;
}

}  // namespace quillet::os
