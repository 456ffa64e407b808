#include "engine/os/SerialDeviceMap_p.h"

#include <grp.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "engine/os/Device_p.h"

namespace quillet::os {

namespace {

namespace fs = std::filesystem;

// How far above a terminal's device link the USB device sits: a usb-serial terminal hangs
// below its interface, which hangs below the device; an ACM terminal's link names the interface.
constexpr int usbSearchDepth = 3;
// How far above the device link the driver may sit (see the 8250 layouts in SerialDeviceMap).
constexpr int driverSearchDepth = 3;
// An attribute is one short line; a longer file is no attribute of the kernel's.
constexpr std::streamsize attributeLimit = 256;

// The bus whose drivers ("port", "ctrl") hold every 8250 port since Linux 6.5; they say
// nothing about the device, the driver above them does.
constexpr const char* serialBaseBus = "serial-base";

std::string readAttribute(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string text(static_cast<std::size_t>(attributeLimit), '\0');
  in.read(text.data(), attributeLimit);
  text.resize(static_cast<std::size_t>(in.gcount()));
  text.erase(std::min(text.find('\n'), text.size()));
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) {
    text.pop_back();
  }
  return text;
}

// The terminal's folder in the tty class: sysfs writes the slashes below /dev as '!'.
fs::path classEntryFor(const SerialDeviceMap& map, const std::string& devicePath) {
  const std::string prefix = map.deviceRoot + "/";
  if (devicePath.size() <= prefix.size() || devicePath.compare(0, prefix.size(), prefix) != 0) {
    return {};
  }
  std::string name = devicePath.substr(prefix.size());
  std::replace(name.begin(), name.end(), '/', '!');
  return fs::path(map.ttyClassRoot) / name;
}

std::string driverOf(fs::path dir) {
  std::error_code error;
  for (int level = 0; level < driverSearchDepth; ++level, dir = dir.parent_path()) {
    const fs::path driver = fs::canonical(dir / "driver", error);
    if (!error && driver.parent_path().parent_path().filename() != serialBaseBus) {
      return driver.filename().string();
    }
  }
  return {};
}

void readUsbAttributes(fs::path dir, SerialDeviceInfo& info) {
  std::error_code error;
  for (int level = 0; level <= usbSearchDepth; ++level, dir = dir.parent_path()) {
    if (fs::is_regular_file(dir / "idVendor", error)) {
      info.vendorId = readAttribute(dir / "idVendor");
      info.productId = readAttribute(dir / "idProduct");
      info.manufacturer = readAttribute(dir / "manufacturer");
      info.product = readAttribute(dir / "product");
      info.serialNumber = readAttribute(dir / "serial");
      return;
    }
  }
}

std::vector<fs::path> sortedEntries(const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    entries.push_back(it->path());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

fs::path byIdFolder(const SerialDeviceMap& map) {
  return fs::path(map.deviceRoot) / "serial" / "by-id";
}

std::string stableNameOf(const SerialDeviceMap& map, const std::string& devicePath) {
  std::error_code error;
  const fs::path target = fs::canonical(devicePath, error);
  if (error) {
    return {};
  }
  for (const fs::path& link : sortedEntries(byIdFolder(map))) {
    const fs::path resolved = fs::canonical(link, error);
    if (!error && resolved == target) {
      return link.string();
    }
  }
  return {};
}

void stampFolder(const fs::path& folder, std::string& stamp) {
  std::error_code error;
  for (const fs::path& entry : sortedEntries(folder)) {
    stamp += entry.filename().string();
    stamp += '>';
    stamp += fs::read_symlink(entry, error).string();
    stamp += '\n';
  }
}

}  // namespace

SerialDeviceInfo describeSerialPort(const std::string& name) {
  return serialDeviceInfo(SerialDeviceMap{}, name);
}

std::string deviceGroup(const std::string& name) {
  struct stat info {};
  if (::stat(posixPathFor(name).c_str(), &info) != 0) {
    return {};
  }
  std::vector<char> buffer(4096);
  group entry{};
  group* found = nullptr;
  if (::getgrgid_r(info.st_gid, &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    return {};
  }
  return found->gr_name;
}

std::string serialPortsStamp() {
  return serialDeviceStamp(SerialDeviceMap{});
}

SerialDeviceInfo serialDeviceInfo(const SerialDeviceMap& map, const std::string& devicePath) {
  SerialDeviceInfo info;
  const fs::path entry = classEntryFor(map, devicePath);
  std::error_code error;
  const fs::path device = entry.empty() ? fs::path() : fs::canonical(entry / "device", error);
  if (device.empty() || error) {
    return info;
  }
  readUsbAttributes(device, info);
  info.driver = driverOf(device);
  info.byIdPath = stableNameOf(map, devicePath);
  return info;
}

std::string serialDeviceStamp(const SerialDeviceMap& map) {
  std::string stamp;
  stampFolder(map.ttyClassRoot, stamp);
  stamp += '\n';
  stampFolder(byIdFolder(map), stamp);
  return stamp;
}

}  // namespace quillet::os
