// The ports that Windows lists in HKLM\HARDWARE\DEVICEMAP\SERIALCOMM: one value per port, its
// data the port's name.
#include <windows.h>

#include <algorithm>

#include "engine/os/SerialDeviceMap_p.h"
#include "engine/os/SerialPorts_p.h"
#include "engine/os/win32/Utf16_p.h"
#include "engine/os/win32/Win32Device_p.h"

namespace quillet::os {

namespace {

// The port name held by one value, or nothing for a value that is no string.
std::wstring portNameOf(HKEY key, DWORD index) {
  wchar_t valueName[256];
  DWORD nameLength = static_cast<DWORD>(std::size(valueName));
  wchar_t data[256] = {};
  DWORD dataBytes = sizeof data - sizeof(wchar_t);  // room for a terminator the data may lack
  DWORD type = 0;
  LONG result = ::RegEnumValueW(key, index, valueName, &nameLength, nullptr, &type,
                                reinterpret_cast<BYTE*>(data), &dataBytes);
  if (result != ERROR_SUCCESS || type != REG_SZ)
    return {};
  return std::wstring(data, wcsnlen(data, dataBytes / sizeof(wchar_t)));
}

}  // namespace

std::vector<std::string> serialPorts() {
  std::vector<std::string> ports;
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return ports;
  DWORD values = 0;
  if (::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                         nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
    for (DWORD index = 0; index < values; ++index) {
      std::string name = win32::narrow(portNameOf(key, index));
      if (!name.empty())
        ports.push_back(std::move(name));
    }
  }
  ::RegCloseKey(key);
  std::sort(ports.begin(), ports.end(), naturalLess);
  return ports;
}

}  // namespace quillet::os
