/*
 * Turns the comma list of port names into records, and a record into one line of text.
 * serialPortInfo parses the list and passes the names to describePorts, which asks the platform
 * layer about each; portDescription then works from the record alone, without another query.
 */
#include "engine/PortInfo.h"

#include "engine/PortNames.h"

namespace quillet {

namespace {

const std::string LoopbackPort{"loop://"};
const std::string LoopbackDescription{"built-in loopback: what is sent comes back"};

// An empty part adds no separator either.
void appendPart(std::string& text, const std::string& part) {
  if (part.empty()) {
    return;
  }
  if (!text.empty()) {
    text += ", ";
  }
  text += part;
}

// "FTDI FT232R USB UART (0403:6001)"; the maker is left out where the product's name already
// starts with it, so that it does not show twice.
std::string usbPart(const os::SerialDeviceInfo& device) {
  std::string names = device.product;
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; a
  // maker named later in the product is still put in front.
  if (!device.manufacturer.empty() && names.rfind(device.manufacturer, 0) != 0) {
    names = names.empty() ? device.manufacturer : device.manufacturer + " " + names;
  }
  if (device.vendorId.empty()) {
    return names;
  }
  const std::string numbers = device.vendorId + ":" + device.productId;
  return names.empty() ? "USB " + numbers : names + " (" + numbers + ")";
}

}  // namespace

std::vector<PortInfo> serialPortInfo() {
  return describePorts(ParseCommaList(GetSerialPortNames()));
}

std::vector<PortInfo> describePorts(const std::vector<std::string>& names) {
  std::vector<PortInfo> ports;
  ports.reserve(names.size());
  for (const std::string& name : names) {
    ports.push_back({name, os::describeSerialPort(name)});
  }
  return ports;
}

std::string portDescription(const PortInfo& port) {
  // Decided by the name alone, before any device field is looked at.
  if (port.name == LoopbackPort) {
    return LoopbackDescription;
  }
  const os::SerialDeviceInfo& device = port.device;
  std::string text;
  appendPart(text, usbPart(device));
  appendPart(text, device.serialNumber.empty() ? "" : "serial " + device.serialNumber);
  appendPart(text, device.driver);
  appendPart(text, device.byIdPath);
  return text;
}

std::string serialPortStamp() {
  return os::serialPortsStamp();
}

}  // namespace quillet
