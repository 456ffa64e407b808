// Processor time that waiting costs: a loop of `CanReadEx(100)` on a silent port, against a
// loop of poll(100) on the same silent terminal. Argument: seconds per loop (default 10).
#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "bench/BenchSupport.h"
#include "engine/BlockSerial.h"

namespace quillet::bench {
namespace {

// Percent of one core used while `wait` runs again and again for `duration` seconds.
double coreShare(double duration, const std::function<void()>& wait) {
  const CpuMeter cpu(CpuMeter::Scope::Process);
  while (cpu.wallSeconds() < duration)
    wait();
  return 100 * cpu.coreShare();
}

}  // namespace
}  // namespace quillet::bench

int main(int argc, char** argv) {
  using namespace quillet::bench;
  const double duration = argc > 1 ? std::atof(argv[1]) : 10.0;
  Pty pty;
  double engine = 0;
  {
    TBlockSerial serial;
    connect(serial, pty);
    engine = coreShare(duration, [&] { require(!serial.CanReadEx(100), "data came"); });
  }
  const double raw = coreShare(duration, [&] {
    pollfd p{pty.slave(), POLLIN, 0};
    require(poll(&p, 1, 100) == 0, "data came");
  });
  std::printf("idle waits for %.0f s each (percent of one core)\n", duration);
  std::printf("engine CanReadEx(100) %.4f %%   raw poll(100) %.4f %%   engine/raw %.1f\n", engine,
              raw, raw > 0 ? engine / raw : 0.0);
  return 0;
}
