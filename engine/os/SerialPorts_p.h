// The serial ports of this machine, as the names a user picks and the layer opens.
//
// On Linux they come from the device map (engine/os/SerialDeviceMap_p.h): every terminal with
// real hardware behind it, as a /dev path. On Windows they are the ports that the registry lists
// under HKLM\HARDWARE\DEVICEMAP\SERIALCOMM (COM3, CNCA0, ...).
#pragma once

#include <string>
#include <vector>

namespace quillet::os {

// The ports present, in natural order (`naturalLess`). Entries that cannot be read are left
// out.
std::vector<std::string> serialPorts();

}  // namespace quillet::os
