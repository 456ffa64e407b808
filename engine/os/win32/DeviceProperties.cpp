#include "engine/os/win32/DeviceProperties_p.h"

#include <cctype>
#include <optional>
#include <string_view>

namespace quillet::os::win32 {

namespace {

bool isHex(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// The four hex digits after `key` ("VID_") in `id`, in lower case; nothing where there are none.
std::optional<std::string> numberAfter(std::string_view id, std::string_view key) {
  for (std::size_t at = id.find(key); at != std::string_view::npos; at = id.find(key, at + 1)) {
    const std::string_view digits = id.substr(at + key.size(), 4);
    if (digits.size() != 4 || !isHex(digits[0]) || !isHex(digits[1]) || !isHex(digits[2]) ||
        !isHex(digits[3]))
      continue;
    std::string number(digits);
    for (char& c : number)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return number;
  }
  return std::nullopt;
}

// "USB Serial Port (COM3)" is "USB Serial Port": the port's name is shown beside it anyway.
std::string withoutPortName(std::string name) {
  const std::size_t open = name.rfind(" (");
  if (open != std::string::npos && !name.empty() && name.back() == ')' &&
      name.compare(open + 2, 3, "COM") == 0)
    name.erase(open);
  return name;
}

// A USB device's instance id ends in its serial number ("USB\VID_0403&PID_6001\A50285BI");
// where the device has none, Windows makes one up with '&' in it ("5&2A7F3B1C&0&2").
std::string serialNumberOf(std::string_view instanceId) {
  if (!instanceId.starts_with("USB\\"))
    return {};
  const std::size_t last = instanceId.rfind('\\');
  if (last == 3)
    return {};
  const std::string_view serial = instanceId.substr(last + 1);
  return serial.find('&') == std::string_view::npos ? std::string(serial) : std::string{};
}

}  // namespace

SerialDeviceInfo describeDevice(const DeviceProperties& properties) {
  SerialDeviceInfo info;
  info.product = withoutPortName(properties.friendlyName);
  // A maker in parentheses is Windows' placeholder for none: "(Standard port types)".
  if (!properties.manufacturer.starts_with("("))
    info.manufacturer = properties.manufacturer;
  std::vector<std::string_view> ids(properties.hardwareIds.begin(), properties.hardwareIds.end());
  ids.push_back(properties.instanceId);
  for (std::string_view id : ids) {
    auto vendor = numberAfter(id, "VID_");
    auto product = numberAfter(id, "PID_");
    if (vendor && product) {
      info.vendorId = *vendor;
      info.productId = *product;
      break;
    }
  }
  info.serialNumber = serialNumberOf(properties.instanceId);
  info.driver = properties.service;
  return info;
}

}  // namespace quillet::os::win32
