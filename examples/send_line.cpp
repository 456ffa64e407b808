// send_line: opens a port, sends one line and prints what comes back.
//
//   send_line [PORT] [TEXT]        (defaults: loop:// and AT)
//
// Shows the usual life of a `TBlockSerial`. `Connect` opens the port by name and raises DTR and
// RTS; `Config` sets 115200 baud, 8 data bits, no parity, one stop bit and no flow control;
// `SendString` writes the bytes and returns once they are out; `RecvString` returns one line
// without its line end. Errors are values, not exceptions: after each step `LastError` is `sOK`
// or a code whose text `LastErrorDesc` gives. The answer is every line that arrives until the
// port has been quiet for half a second, so that a modem's echo and its "OK" both show. The port
// closes when the object goes out of scope.
//
// On loop:// the line comes straight back. A modem on a USB adapter answers AT with OK:
//   send_line /dev/ttyUSB0 AT
// Exit code: 0 with an answer, 1 when a step failed, 2 when nothing came back.
#include <iostream>
#include <string>

#include "engine/BlockSerial.h"
#include "engine/Helpers.h"

namespace {

constexpr int QuietMs = 500;

// True, after saying why on stderr, when the last operation on `port` failed.
bool failed(const TBlockSerial& port, const std::string& operation) {
  if (port.LastError() == sOK)
    return false;
  std::cerr << operation << ": " << port.LastErrorDesc() << " (" << port.LastError() << ")\n";
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string name = argc > 1 ? argv[1] : "loop://";
  const std::string text = argc > 2 ? argv[2] : "AT";

  TBlockSerial port;
  port.Connect(name);
  if (failed(port, name))
    return 1;
  port.Config(115200, 8, 'N', SB1, false, false);
  if (failed(port, "Config"))
    return 1;
  port.SendString(text + CRLF);
  if (failed(port, "SendString"))
    return 1;

  // Devices differ in how they end a line: with this, CR, LF and either pair all end one.
  port.SetConvertLineEnd(true);
  int answered = 0;
  while (true) {
    std::string line = port.RecvString(QuietMs);
    if (port.LastError() == ErrTimeout)
      break;
    if (failed(port, "RecvString"))
      return 1;
    if (!line.empty()) {
      std::cout << line << '\n';
      ++answered;
    }
  }
  // Bytes after the last line end, such as a prompt, wait in the engine's look-ahead buffer.
  if (std::string rest = port.LineBuffer(); !rest.empty()) {
    std::cout << rest << '\n';
    ++answered;
  }
  if (answered == 0) {
    std::cerr << "No answer within " << QuietMs << " ms\n";
    return 2;
  }
}
