// The serial ports present on this machine, and the comma list in which they travel.
//
// On Windows the ports are those of the registry's list of serial devices; on Linux the device
// map stands in for it: every terminal with real hardware behind
// it, as a /dev path. The built-in loopback port "loop://" always comes last, so the list is
// never empty and a user without hardware still has a port to try.
#pragma once

#include <string>
#include <vector>

// The ports present, as one comma list. Needs no open port, touches no engine object, records
// no error and never fails for an entry it cannot read: such an entry is left out.
std::string GetSerialPortNames();

namespace quillet {

// `ports` in their order, then "loop://", as one comma list.
std::string PortList(std::vector<std::string> ports);

// `items` joined by single commas, in their order, duplicates kept. An item that holds a byte
// from 0 to 32, a double quote or a comma is enclosed in double quotes with every inner quote
// doubled. One empty item gives "" (two double quotes); no items give the empty string.
std::string CommaList(const std::vector<std::string>& items);

// The items of a comma list; the inverse of `CommaList`, so that
// `ParseCommaList(CommaList(items)) == items` for any items. Lenient with texts that no
// `CommaList` wrote: bytes after a closing quote belong to the same item, and a quote that is
// never closed runs to the end of the text.
std::vector<std::string> ParseCommaList(const std::string& list);

}  // namespace quillet
