// Processor time that waiting costs: waits of 100 ms on a silent terminal, one after another, as
// `poll` (the raw figure), as `poll` on the terminal and an eventfd (the descriptor by which a
// waiting thread of the engine is woken early: what that alone costs the kernel), as the engine's
// `CanRead(100)` and as Qt SerialPort's `waitForReadyRead(100)`, five rounds. Each contender
// waits on a terminal of its own, open for the whole run, and the contenders take turns wait by
// wait.
//   bench_engine_idle_cost [seconds per round]   (default 2)
#include <QCoreApplication>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "bench/BenchSupport.h"
#include "bench/engine/QtPeer.h"
#include "engine/BlockSerial.h"

namespace quillet::bench {
namespace {

constexpr int kRounds = 5;
constexpr double kWaitSeconds = 0.1;

// Processor microseconds and percent of a core of one wait made by `wait`.
std::vector<double> cost(const std::function<void()>& wait) {
  const CpuMeter cpu(CpuMeter::Scope::Thread);
  wait();
  return {cpu.cpuSeconds() * 1e6, 100 * cpu.coreShare()};
}

}  // namespace
}  // namespace quillet::bench

int main(int argc, char** argv) {
  using namespace quillet::bench;
  QCoreApplication app(argc, argv);
  const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  const int waits = std::max(1, static_cast<int>(seconds / kWaitSeconds + 0.5));
  pinToCore(measuredCore());
  char title[96];
  std::snprintf(title, sizeof title, "waits of 100 ms on a silent terminal, %d a round", waits);
  Rounds rounds(title, {"processor microseconds per wait", "percent of a core"});
  Pty rawPty;
  rounds.add("raw poll(100)", [&] {
    return cost([&] {
      pollfd p{rawPty.slave(), POLLIN, 0};
      require(poll(&p, 1, 100) == 0, "the terminal stayed silent");
    });
  });
  Pty wokenPty;
  const int waker = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  require(waker >= 0, "an eventfd");
  rounds.add("raw poll(100) with an eventfd", [&] {
    return cost([&] {
      pollfd p[2] = {{waker, POLLIN, 0}, {wokenPty.slave(), POLLIN, 0}};
      require(poll(p, 2, 100) == 0, "the terminal stayed silent");
    });
  });
  Pty enginePty;
  TBlockSerial serial;
  connect(serial, enginePty);
  rounds.add("Quillet CanRead(100)", [&] {
    return cost([&] { require(!serial.CanRead(100), "the terminal stayed silent"); });
  });
  Pty qtPty;
  QtPeer peer(qtPty.slavePath());
  rounds.add("Qt waitForReadyRead(100) (peer)", [&] {
    return cost([&] { require(!peer.port().waitForReadyRead(100), "the terminal stayed silent"); });
  });
  rounds.run(kRounds, waits);
  close(waker);
  return 0;
}
