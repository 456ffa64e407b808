// What waiting for a lost device costs: the processor share of the whole program while a
// reconnector looks twice a second for a device path that does not come back, against the same
// event loop with nothing to do. Five rounds, interleaved.
//   bench_window_reconnect_wait [seconds per round]   (default 3)
#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/tool/Reconnector.h"
#include "bench/BenchSupport.h"
#include "tests/support/component/Pump.h"

namespace quillet::bench {
namespace {

constexpr int kRounds = 5;

// Percent of a core and processor microseconds per look, over `seconds` of the event loop.
std::vector<double> cost(double seconds, bool waiting) {
  int looks = 0;
  Reconnector reconnector([](const std::string&) { return false; }, [](const QString&) {}, nullptr,
                          [&looks](const std::string& name) {
                            ++looks;
                            return Reconnector::devicePresent(name);
                          });
  reconnector.setEnabled(true);
  if (waiting) {
    reconnector.deviceLost("/dev/serial/by-id/usb-Quillet_bench_never-if00-port0");
  }
  const CpuMeter cpu(CpuMeter::Scope::Process);
  test::runEventLoopFor(std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
  return {100 * cpu.coreShare()};
}

}  // namespace
}  // namespace quillet::bench

int main(int argc, char** argv) {
  using namespace quillet::bench;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication app(argc, argv);
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  char title[96];
  std::snprintf(title, sizeof title, "waiting for a lost device, %.1f s a round", seconds);
  Rounds rounds(title, {"percent of a core"});
  rounds.add("idle event loop", [&] { return cost(seconds, false); });
  rounds.add("reconnector waiting", [&] { return cost(seconds, true); });
  rounds.run(kRounds);
  return 0;
}
