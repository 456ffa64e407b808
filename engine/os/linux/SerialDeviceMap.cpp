#include "engine/os/SerialDeviceMap_p.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "engine/os/SerialPorts_p.h"

namespace quillet::os {

namespace {

namespace fs = std::filesystem;

// The driver that registers ports with or without a UART behind them.
constexpr const char* placeholderDriver = "serial8250";

// How far above the device link the 8250 driver may sit. Up to Linux 6.4 the link names the
// driver's own device; since 6.5 it names a port on the serial-base bus, below a controller,
// below the driver's device.
constexpr int driverSearchDepth = 3;

// The kernel's fixed device numbers (Documentation/admin-guide/devices.txt): major 4 holds the
// virtual consoles below minor 64 and the 8250 UARTs from there on; major 5 holds /dev/tty,
// /dev/console, /dev/ptmx and the printk terminal.
constexpr unsigned ttyMajor = 4;
constexpr unsigned firstUartMinor = 64;
constexpr unsigned ttyAuxMajor = 5;
// Slaves of pseudo-terminals: the BSD-style ones on major 3, those of /dev/pts on 136 to 143.
constexpr unsigned bsdPtySlaveMajor = 3;
constexpr unsigned firstPtsMajor = 136;
constexpr unsigned ptsMajors = 8;

bool hasDevice(const fs::path& entry) {
  std::error_code error;
  return fs::exists(entry / "device", error);
}

bool drivenByPlaceholderDriver(const fs::path& entry) {
  std::error_code error;
  fs::path dir = fs::canonical(entry / "device", error);
  if (error) {
    return false;
  }
  for (int level = 0; level < driverSearchDepth; ++level, dir = dir.parent_path()) {
    const fs::path driver = fs::read_symlink(dir / "driver", error);
    if (!error && driver.filename() == placeholderDriver) {
      return true;
    }
  }
  return false;
}

// sysfs writes the slashes of a device name below /dev as '!'.
std::string devicePathFor(const SerialDeviceMap& map, std::string name) {
  std::replace(name.begin(), name.end(), '!', '/');
  return map.deviceRoot + "/" + name;
}

bool isSerialDevice(const SerialDeviceMap& map, const fs::path& entry,
                    const std::string& devicePath) {
  if (!hasDevice(entry)) {
    return false;
  }
  if (!drivenByPlaceholderDriver(entry)) {
    return true;
  }
  const std::optional<int> type = map.probe ? map.probe(devicePath) : std::nullopt;
  return type.has_value() && *type != PORT_UNKNOWN;
}

}  // namespace

std::optional<int> probeUartType(const std::string& devicePath) {
  const int fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return std::nullopt;
  }
  serial_struct info{};
  std::optional<int> type;
  if (::ioctl(fd, TIOCGSERIAL, &info) == 0) {
    type = info.type;
  }
  ::close(fd);
  return type;
}

std::vector<std::string> serialDevicePaths(const SerialDeviceMap& map) {
  std::vector<std::string> paths;
  std::error_code error;
  fs::directory_iterator entries(map.ttyClassRoot, error);
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    const fs::path entry = entries->path();
    std::string devicePath = devicePathFor(map, entry.filename().string());
    if (isSerialDevice(map, entry, devicePath)) {
      paths.push_back(std::move(devicePath));
    }
  }
  std::sort(paths.begin(), paths.end(), naturalLess);
  return paths;
}

bool isSerialLineDevice(unsigned major, unsigned minor) {
  if (major == ttyAuxMajor)
    return false;
  return major != ttyMajor || minor >= firstUartMinor;
}

bool isPseudoTerminalSlave(unsigned major) {
  return major == bsdPtySlaveMajor || (major >= firstPtsMajor && major < firstPtsMajor + ptsMajors);
}

std::vector<std::string> serialPorts() {
  return serialDevicePaths(SerialDeviceMap{});
}

}  // namespace quillet::os
