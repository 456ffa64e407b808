// The serial ports of this machine, as the names a user picks and the layer opens.
//
// On Linux they come from the device map (engine/os/SerialDeviceMap.h): every terminal with
// real hardware behind it, as a /dev path. On Windows they are the ports that the registry lists
// under HKLM\HARDWARE\DEVICEMAP\SERIALCOMM (COM3, CNCA0, ...).
#pragma once

#include <string>
#include <vector>

namespace os {

// The ports present, in natural order. Entries that cannot be read are left out.
std::vector<std::string> serialPorts();

// Natural order of names: runs of digits compare by their value, so ttyUSB2 comes before
// ttyUSB10; everything else compares byte by byte. Names that differ only in leading zeros
// still have a fixed order.
bool naturalLess(const std::string& a, const std::string& b);

}  // namespace os
