// The port list and its descriptions read from a device map of the caller's own instead of the
// machine's sysfs and /dev (Linux only): for the engine's own layers and tests, which point the
// map at a tree of their own.
#pragma once

#include <string>
#include <vector>

#include "engine/PortInfo.h"
#include "engine/PortNames.h"
#include "engine/os/SerialDeviceMap_p.h"

// The ports present in `map`, as one comma list, as `GetSerialPortNames` gives them.
std::string GetSerialPortNames(const quillet::os::SerialDeviceMap& map);

namespace quillet {

// `names`, each with what `map` tells of it, instead of the machine's own sysfs.
std::vector<PortInfo> describePorts(const std::vector<std::string>& names,
                                    const os::SerialDeviceMap& map);

// the stamp of `map` instead of the machine's own.
std::string serialPortStamp(const os::SerialDeviceMap& map);

}  // namespace quillet
