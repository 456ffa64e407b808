// Processor time that waiting costs: waits of 100 ms on a silent terminal, one after another, as
// `poll` (the raw figure), as the engine's `CanRead(100)` and as Qt SerialPort's
// `waitForReadyRead(100)`, in turns, five rounds.
//   bench_engine_idle_cost [seconds per round]   (default 2)
#include <QCoreApplication>

#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "bench/BenchSupport.h"
#include "bench/engine/QtPeer.h"
#include "engine/BlockSerial.h"

namespace quillet::bench {
namespace {

constexpr int kRounds = 5;

// Processor microseconds per wait and percent of a core, waiting with `wait` for `seconds`.
std::vector<double> cost(double seconds, const std::function<void()>& wait) {
  const CpuMeter cpu(CpuMeter::Scope::Thread);
  int waits = 0;
  for (; cpu.wallSeconds() < seconds; ++waits)
    wait();
  return {cpu.cpuSeconds() * 1e6 / waits, 100 * cpu.coreShare()};
}

}  // namespace
}  // namespace quillet::bench

int main(int argc, char** argv) {
  using namespace quillet::bench;
  QCoreApplication app(argc, argv);
  const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  pinToCore(measuredCore());
  Pty pty;
  char title[96];
  std::snprintf(title, sizeof title, "waits of 100 ms on a silent terminal, %.1f s a round",
                seconds);
  Rounds rounds(title, {"processor microseconds per wait", "percent of a core"});
  rounds.add("raw poll(100)", [&] {
    return cost(seconds, [&] {
      pollfd p{pty.slave(), POLLIN, 0};
      require(poll(&p, 1, 100) == 0, "the terminal stayed silent");
    });
  });
  rounds.add("Quillet CanRead(100)", [&] {
    TBlockSerial serial;
    connect(serial, pty);
    return cost(seconds, [&] { require(!serial.CanRead(100), "the terminal stayed silent"); });
  });
  rounds.add("Qt waitForReadyRead(100) (peer)", [&] {
    QtPeer peer(pty.slavePath());
    return cost(seconds,
                [&] { require(!peer.port().waitForReadyRead(100), "the terminal stayed silent"); });
  });
  rounds.run(kRounds);
  return 0;
}
