// What Windows tells of a port: its device among SetupAPI's ports (the class that holds COM
// ports), found by the port name in the device's registry key.
#include "engine/os/SerialDeviceInfo.h"

#include <windows.h>

#include <setupapi.h>

#include <algorithm>
#include <cwchar>

#include "engine/os/SerialPorts_p.h"
#include "engine/os/win32/DeviceProperties_p.h"
#include "engine/os/win32/Utf16_p.h"

namespace quillet::os {

namespace {

// GUID_DEVCLASS_PORTS, spelled out so that no GUID library is needed.
const GUID PortsClass{0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

// Room for any of the properties read here; a longer one is cut.
constexpr DWORD PropertyChars = 1024;

// The strings of a text or multi-text property: one, or each of a list.
std::vector<std::string> texts(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
  wchar_t buffer[PropertyChars + 2] = {};
  DWORD type = 0;
  if (!::SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type,
                                           reinterpret_cast<BYTE*>(buffer),
                                           PropertyChars * sizeof(wchar_t), nullptr) ||
      (type != REG_SZ && type != REG_MULTI_SZ))
    return {};
  std::vector<std::string> strings;
  for (const wchar_t* at = buffer; *at && at < buffer + PropertyChars; at += std::wcslen(at) + 1)
    strings.push_back(win32::narrow(at));
  return strings;
}

std::string text(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
  std::vector<std::string> strings = texts(set, device, property);
  return strings.empty() ? std::string{} : strings.front();
}

std::string instanceIdOf(HDEVINFO set, SP_DEVINFO_DATA& device) {
  wchar_t id[PropertyChars] = {};
  if (!::SetupDiGetDeviceInstanceIdW(set, &device, id, PropertyChars, nullptr))
    return {};
  return win32::narrow(id);
}

// The port name that the device's own registry key gives ("COM3").
std::string portNameOf(HDEVINFO set, SP_DEVINFO_DATA& device) {
  HKEY key = ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  if (key == INVALID_HANDLE_VALUE)
    return {};
  wchar_t name[64] = {};
  DWORD bytes = sizeof name - sizeof(wchar_t);  // room for a terminator the data may lack
  DWORD type = 0;
  const LONG result =
      ::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &bytes);
  ::RegCloseKey(key);
  if (result != ERROR_SUCCESS || type != REG_SZ)
    return {};
  return win32::narrow(std::wstring(name, wcsnlen(name, bytes / sizeof(wchar_t))));
}

bool sameName(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

win32::DeviceProperties propertiesOf(HDEVINFO set, SP_DEVINFO_DATA& device) {
  return {text(set, device, SPDRP_FRIENDLYNAME), text(set, device, SPDRP_MFG),
          texts(set, device, SPDRP_HARDWAREID), instanceIdOf(set, device),
          text(set, device, SPDRP_SERVICE)};
}

}  // namespace

SerialDeviceInfo describeSerialPort(const std::string& name) {
  HDEVINFO set = ::SetupDiGetClassDevsW(&PortsClass, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE)
    return {};
  SerialDeviceInfo info;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD index = 0; ::SetupDiEnumDeviceInfo(set, index, &device); ++index) {
    if (sameName(portNameOf(set, device), name)) {
      info = win32::describeDevice(propertiesOf(set, device));
      break;
    }
  }
  ::SetupDiDestroyDeviceInfoList(set);
  return info;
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
