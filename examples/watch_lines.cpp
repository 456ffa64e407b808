// watch_lines: prints the modem input lines each time one of them changes.
//
//   watch_lines [PORT] [SECONDS] [toggle]        (defaults: loop:// and 10 seconds)
//
// Shows the modem-line calls. `GetDSR`, `GetCTS`, `GetRing` and `GetCarrier` read the inputs that
// the device drives; `SetRTSF` and `SetDTRF` drive the outputs, which `Connect` has raised. The
// engine reads the lines when asked, so watching means asking often: ten times a second here, as
// the Quillet window does. A read that fails (an adapter pulled out) ends the watch with the
// engine's error text.
//
// With "toggle" the program also flips RTS every half second, which shows on CTS through a
// loopback plug or on loop://, where RTS drives CTS and DTR drives DSR and CD. RTS is the line
// chosen because dropping DTR makes a modem hang up.
//   watch_lines loop:// 3 toggle
//   watch_lines /dev/ttyUSB0 60
#include <charconv>
#include <chrono>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "engine/BlockSerial.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds PollEvery{100};
constexpr milliseconds ToggleEvery{500};

struct Lines {
  bool dsr = false;
  bool cts = false;
  bool ring = false;
  bool carrier = false;
  bool operator==(const Lines&) const = default;
};

Lines readLines(TBlockSerial& port) {
  return {port.GetDSR(), port.GetCTS(), port.GetRing(), port.GetCarrier()};
}

void print(Clock::duration since, const Lines& lines) {
  auto state = [](bool on) { return on ? "on" : "off"; };
  std::cout << std::chrono::duration_cast<milliseconds>(since).count() << " ms: DSR "
            << state(lines.dsr) << "  CTS " << state(lines.cts) << "  RI " << state(lines.ring)
            << "  CD " << state(lines.carrier) << '\n';
}

// A whole number of seconds above zero, or 0 for any other text.
int parseSeconds(const char* text) {
  int seconds = 0;
  const char* last = text + std::strlen(text);
  auto [stop, error] = std::from_chars(text, last, seconds);
  return error == std::errc{} && stop == last && seconds > 0 ? seconds : 0;
}

// True, after saying why on stderr, when the last operation on `port` failed.
bool failed(const TBlockSerial& port, const std::string& operation) {
  if (port.LastError() == sOK)
    return false;
  std::cerr << operation << ": " << port.LastErrorDesc() << " (" << port.LastError() << ")\n";
  return true;
}

// Prints the lines now and on each change until `length` has passed; 1 when a read failed.
int watch(TBlockSerial& port, Clock::duration length, bool toggle) {
  const Clock::time_point start = Clock::now();
  Clock::time_point toggled = start;
  bool rts = true;
  Lines shown = readLines(port);
  if (failed(port, "reading the lines"))
    return 1;
  print(Clock::now() - start, shown);
  while (Clock::now() - start < length) {
    std::this_thread::sleep_for(PollEvery);
    if (toggle && Clock::now() - toggled >= ToggleEvery) {
      rts = !rts;
      port.SetRTSF(rts);
      toggled = Clock::now();
    }
    Lines now = readLines(port);
    if (failed(port, "reading the lines"))
      return 1;
    if (now != shown)
      print(Clock::now() - start, now);
    shown = now;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string name = argc > 1 ? argv[1] : "loop://";
  const int seconds = argc > 2 ? parseSeconds(argv[2]) : 10;
  const bool toggle = argc > 3 && std::string(argv[3]) == "toggle";
  if (seconds <= 0 || (argc > 3 && !toggle)) {
    std::cerr << "usage: watch_lines [PORT] [SECONDS] [toggle]\n";
    return 2;
  }

  TBlockSerial port;
  port.Connect(name);
  if (failed(port, name))
    return 1;
  return watch(port, std::chrono::seconds(seconds), toggle);
}
