#include "engine/SettingsKept_p.h"

#include <array>
#include <cstdint>
#include <functional>

namespace quillet {

namespace {

namespace dcb = os::dcb;

std::string parityName(std::uint8_t code) {
  constexpr std::array<const char*, 5> names{"none", "odd", "even", "mark", "space"};
  return code < names.size() ? names[code] : "code " + std::to_string(code);
}

std::string stopBitsName(std::uint8_t code) {
  constexpr std::array<const char*, 3> names{"1", "1.5", "2"};
  return code < names.size() ? names[code] : "code " + std::to_string(code);
}

// Software flow control has a side for each direction: the output obeys XOFF, the input sends
// it. "on" is both sides, as the settings dialog offers it.
std::string softwareFlow(const os::Dcb& block) {
  const bool output = block.Flags & dcb::OutX;
  const bool input = block.Flags & dcb::InX;
  if (output && input)
    return "on";
  if (output)
    return "on for output only";
  if (input)
    return "on for input only";
  return "off";
}

// Hardware flow control is one setting on a terminal (CRTSCTS) and at a server: it is on when
// either side of it is, so that a driver that reports only one side (as Wine's does) is not
// taken for one that dropped it.
std::string hardwareFlow(const os::Dcb& block) {
  const bool rtsHandshake = (block.Flags & dcb::RtsControlMask) == dcb::RtsControlHandshake;
  return (block.Flags & dcb::OutxCtsFlow) || rtsHandshake ? "on" : "off";
}

struct Setting {
  // Placed after the asked value ("230400 baud") or, for the flow controls, before it.
  const char* name;
  bool nameFirst;
  std::function<std::string(const os::Dcb&)> value;
};

const std::array<Setting, 6>& settings() {
  static const std::array<Setting, 6> table{{
      {"baud", false, [](const os::Dcb& b) { return std::to_string(b.BaudRate); }},
      {"data bits", false, [](const os::Dcb& b) { return std::to_string(b.ByteSize); }},
      {"parity", false, [](const os::Dcb& b) { return parityName(b.Parity); }},
      {"stop bits", false, [](const os::Dcb& b) { return stopBitsName(b.StopBits); }},
      {"software flow control", true, softwareFlow},
      {"hardware flow control", true, hardwareFlow},
  }};
  return table;
}

}  // namespace

std::string settingsNotKept(const os::Dcb& asked, const os::Dcb& kept) {
  std::string differences;
  for (const Setting& setting : settings()) {
    const std::string wanted = setting.value(asked);
    const std::string held = setting.value(kept);
    // A code that names no setting (Wine reports such a parity for some terminals) tells
    // nothing of what the line holds, so it is no difference to report.
    if (wanted == held || held.starts_with("code "))
      continue;
    if (!differences.empty())
      differences += "; ";
    const std::string name = setting.name;
    differences += setting.nameFirst ? name + " " + wanted : wanted + " " + name;
    differences += " asked, " + held + " kept";
  }
  return differences;
}

}  // namespace quillet
