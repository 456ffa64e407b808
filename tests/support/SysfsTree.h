// A sysfs tree and a /dev folder in a temporary folder, laid out like the kernel's and udev's:
// devices under devices/, each terminal's own folder below its device, class/tty holding links
// to the terminal folders, dev/ holding a stand-in file for each device node and
// dev/serial/by-id/ the stable links. Removed with everything in it when it goes.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace quillet::test {

class SysfsTree {
 public:
  SysfsTree();
  ~SysfsTree();
  SysfsTree(const SysfsTree&) = delete;
  SysfsTree& operator=(const SysfsTree&) = delete;

  std::filesystem::path root() const { return root_; }
  std::filesystem::path classRoot() const { return root_ / "class" / "tty"; }
  std::filesystem::path deviceRoot() const { return root_ / "dev"; }

  // A terminal with no hardware behind it: a virtual console, a pty, the console.
  void addVirtual(const std::string& name);
  // A terminal on the device at `device` (a path below devices/), with its node below dev/.
  void addTty(const std::string& name, const std::string& device);
  // Takes the terminal away again, as pulling the adapter out does.
  void removeTty(const std::string& name);
  // Binds the device at `device` to the driver `driver` of the bus `bus`.
  void setDriver(const std::string& device, const std::string& driver,
                 const std::string& bus = "usb-serial");
  // Gives the device at `device` the attribute files `attributes` (name to first line).
  void setAttributes(const std::string& device,
                     const std::map<std::string, std::string>& attributes);
  // The stable link dev/serial/by-id/`link` to the node of the terminal `name`.
  void addStableName(const std::string& link, const std::string& name);

  // An FT232R adapter as the terminal ttyUSB0 on the USB device usb1/1-1: the terminal below
  // the interface, the numbers, names and serial number on the device, the stable link
  // dev/serial/by-id/`kFtdiStableName`.
  void addFtdiAdapter();
  static constexpr const char* kFtdiStableName = "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";

 private:
  std::filesystem::path root_;
};

}  // namespace quillet::test
