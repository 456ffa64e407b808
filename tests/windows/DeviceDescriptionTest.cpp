// What a Windows user is shown of a port's device: SetupAPI's properties made sense of, on the
// values that Windows gives for common adapters and for a built-in port (Wine lists no devices
// for its ports), and the reading of SetupAPI itself, which finds nothing for a port it lacks.
#include <gtest/gtest.h>

#include "engine/os/SerialDeviceInfo.h"
#include "engine/os/win32/DeviceProperties_p.h"

namespace quillet::os::win32 {
namespace {

TEST(DeviceDescription, PropertiesAsWindowsGivesThem) {
  struct Case {
    DeviceProperties properties;
    SerialDeviceInfo described;
  };
  const Case cases[] = {
      // FTDI's own driver puts the device on a bus of its own, whose ids join with '+'.
      {{"USB Serial Port (COM3)",
        "FTDI",
        {"FTDIBUS\\COMPORT&VID_0403&PID_6001"},
        "FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000",
        "FTSER2K"},
       {"0403", "6001", "FTDI", "USB Serial Port", "", "FTSER2K", ""}},
      // Windows' own CDC driver: the instance id ends in the device's serial number.
      {{"Arduino Uno (COM4)",
        "Arduino LLC (www.arduino.cc)",
        {"USB\\VID_2341&PID_0043&REV_0001", "USB\\VID_2341&PID_0043"},
        "USB\\VID_2341&PID_0043\\85735313233351F0C1C1",
        "usbser"},
       {"2341", "0043", "Arduino LLC (www.arduino.cc)", "Arduino Uno", "85735313233351F0C1C1",
        "usbser", ""}},
      // No serial number in the device: Windows makes up an id with '&' in it. Hex in lower case.
      {{"Prolific USB-to-Serial Comm Port (COM5)",
        "Prolific",
        {"USB\\VID_067B&PID_2303&REV_0300", "USB\\VID_067B&PID_2303"},
        "USB\\VID_067B&PID_2303\\5&2A7F3B1C&0&2",
        "Ser2pl"},
       {"067b", "2303", "Prolific", "Prolific USB-to-Serial Comm Port", "", "Ser2pl", ""}},
      // A built-in UART: a placeholder for a maker, no USB numbers.
      {{"Communications Port (COM1)",
        "(Standard port types)",
        {"ACPI\\VEN_PNP&DEV_0501", "ACPI\\PNP0501", "*PNP0501"},
        "ACPI\\PNP0501\\1",
        "Serial"},
       {"", "", "", "Communications Port", "", "Serial", ""}},
      // A friendly name without a port in parentheses stays whole; nothing at all gives nothing.
      {{"Bluetooth link (paired)", "", {}, "BTHENUM\\{00001101}_LOCALMFG&0002\\7&1A2B&0&0", ""},
       {"", "", "", "Bluetooth link (paired)", "", "", ""}},
      {{}, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(describeDevice(c.properties), c.described) << c.properties.friendlyName;
}

TEST(DeviceDescription, APortThatSetupApiLacksIsDescribedByNothing) {
  EXPECT_EQ(describeSerialPort("COM99"), SerialDeviceInfo{});
}

}  // namespace
}  // namespace quillet::os::win32
