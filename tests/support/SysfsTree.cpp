/*
 * Builds an imitation of /sys and /dev out of real folders, files and symbolic links, so that code
 * which walks them can run without hardware. Device paths below devices/ tie the calls together:
 * addTty(), setDriver() and setAttributes() describe one device when given the same path or a
 * parent of it. Each call makes the folders it needs, so they can come in any order, but making a
 * link that is already there throws.
 */
#include "tests/support/SysfsTree.h"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>
#include <system_error>

namespace quillet::test {

namespace fs = std::filesystem;

SysfsTree::SysfsTree() {
  std::string pattern = (fs::temp_directory_path() / "quillet-sysfs-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a temporary folder");
  }
  root_ = pattern;
  fs::create_directories(classRoot());
  fs::create_directories(deviceRoot());
}

SysfsTree::~SysfsTree() {
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

// Makes no device link and no node below dev/, which sets this terminal apart from one made by
// addTty().
void SysfsTree::addVirtual(const std::string& name) {
  const fs::path dir = root_ / "devices" / "virtual" / "tty" / name;
  fs::create_directories(dir);
  fs::create_directory_symlink(dir, classRoot() / name);
}

void SysfsTree::addTty(const std::string& name, const std::string& device) {
  const fs::path deviceDir = root_ / "devices" / device;
  // For ttyUSB0 on usb1/1-1/1-1:1.0/ttyUSB0 this is devices/usb1/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0;
  // its device link leads back to the folder above tty/.
  const fs::path dir = deviceDir / "tty" / name;
  fs::create_directories(dir);
  fs::create_directory_symlink(deviceDir, dir / "device");
  fs::create_directory_symlink(dir, classRoot() / name);
  std::ofstream(deviceRoot() / name) << "";
}

// Only the class link and the node go; the folders below devices/ and a stable link stay, the
// latter pointing at nothing. A name that is not there is no error.
void SysfsTree::removeTty(const std::string& name) {
  fs::remove(classRoot() / name);
  fs::remove(deviceRoot() / name);
}

void SysfsTree::setDriver(const std::string& device, const std::string& driver,
                          const std::string& bus) {
  const fs::path target = root_ / "bus" / bus / "drivers" / driver;
  fs::create_directories(target);
  fs::create_directories(root_ / "devices" / device);
  fs::create_directory_symlink(target, root_ / "devices" / device / "driver");
}

void SysfsTree::setAttributes(const std::string& device,
                              const std::map<std::string, std::string>& attributes) {
  const fs::path dir = root_ / "devices" / device;
  fs::create_directories(dir);
  for (const auto& [name, value] : attributes) {
    std::ofstream(dir / name) << value << '\n';
  }
}

void SysfsTree::addStableName(const std::string& link, const std::string& name) {
  const fs::path folder = deviceRoot() / "serial" / "by-id";
  fs::create_directories(folder);
  // The target is relative to by-id/, two folders below dev/: ../../ttyUSB0 leads to dev/ttyUSB0.
  // It need not exist yet.
  fs::create_symlink(fs::path("..") / ".." / name, folder / link);
}

void SysfsTree::addFtdiAdapter() {
  addTty("ttyUSB0", "usb1/1-1/1-1:1.0/ttyUSB0");
  setDriver("usb1/1-1/1-1:1.0/ttyUSB0", "ftdi_sio");
  // The attributes go two folders above the terminal's device, past the interface 1-1:1.0, so a
  // reader has to climb from the device link to find them.
  setAttributes("usb1/1-1", {{"idVendor", "0403"},
                             {"idProduct", "6001"},
                             {"manufacturer", "FTDI"},
                             {"product", "FT232R USB UART"},
                             {"serial", "A50285BI"}});
  addStableName(kFtdiStableName, "ttyUSB0");
}

}  // namespace quillet::test
