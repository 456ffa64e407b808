// list_ports: prints the serial ports of this machine, one name a line.
//
//   list_ports
//
// Shows the port enumeration, which needs no engine object and no open port.
// `GetSerialPortNames` returns every port as one comma list, in which a name with a blank, a
// comma or a double quote travels in double quotes; `quillet::ParseCommaList` splits the list back
// into the names as they are. On Linux the list holds each terminal with real hardware behind it as
// a /dev path (a USB adapter shows as /dev/ttyUSB0 or /dev/ttyACM0). The built-in loopback port
// loop:// always comes last, so the list is never empty, even on a machine without ports.
//
// Any name printed here can be given to the other examples:
//   send_line /dev/ttyUSB0 AT
// Listing needs no rights; opening a real port needs membership of the dialout group.
#include <iostream>
#include <string>

#include "engine/PortNames.h"

int main() {
  for (const std::string& name : quillet::ParseCommaList(GetSerialPortNames()))
    std::cout << name << '\n';
}
