#include "engine/PortNames.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "engine/os/SerialPorts_p.h"

namespace quillet {

namespace {

constexpr char Quote = '"';
constexpr char Comma = ',';
const std::string LoopbackPort{"loop://"};

bool needsQuotes(const std::string& item) {
  return std::any_of(item.begin(), item.end(), [](char c) {
    return static_cast<unsigned char>(c) <= 32 || c == Quote || c == Comma;
  });
}

void appendQuoted(std::string& out, const std::string& item) {
  out += Quote;
  for (char c : item) {
    if (c == Quote) {
      out += Quote;
    }
    out += c;
  }
  out += Quote;
}

// Reads the quoted part of an item that opens at `at`; returns the position after the closing
// quote (or the end of `list` when none comes).
std::size_t readQuoted(const std::string& list, std::size_t at, std::string& item) {
  ++at;
  while (at < list.size()) {
    if (list[at] != Quote) {
      item += list[at++];
    } else if (at + 1 < list.size() && list[at + 1] == Quote) {
      item += Quote;
      at += 2;
    } else {
      return at + 1;
    }
  }
  return at;
}

// Reads one item that starts at `at`; returns the position of the comma that ends it, or the
// end of `list`.
std::size_t readItem(const std::string& list, std::size_t at, std::string& item) {
  if (at < list.size() && list[at] == Quote) {
    at = readQuoted(list, at, item);
  }
  while (at < list.size() && list[at] != Comma) {
    item += list[at++];
  }
  return at;
}

}  // namespace

std::string PortList(std::vector<std::string> ports) {
  ports.push_back(LoopbackPort);
  return CommaList(ports);
}

std::string CommaList(const std::vector<std::string>& items) {
  if (items.size() == 1 && items.front().empty()) {
    return {Quote, Quote};
  }
  std::string out;
  for (std::size_t index = 0; index < items.size(); ++index) {
    if (index > 0) {
      out += Comma;
    }
    if (needsQuotes(items[index])) {
      appendQuoted(out, items[index]);
    } else {
      out += items[index];
    }
  }
  return out;
}

std::vector<std::string> ParseCommaList(const std::string& list) {
  std::vector<std::string> items;
  if (list.empty()) {
    return items;
  }
  std::size_t at = 0;
  while (true) {
    std::string item;
    at = readItem(list, at, item);
    items.push_back(std::move(item));
    if (at == list.size()) {
      return items;
    }
    ++at;
  }
}

}  // namespace quillet

std::string GetSerialPortNames() {
  return quillet::PortList(quillet::os::serialPorts());
}
