// Processor time that waiting costs: a loop of `CanReadEx(100)` on a silent port, against a
// loop of poll(100) on the same silent terminal. Argument: seconds per loop (default 10).
#include <poll.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "bench/BenchSupport.h"
#include "engine/BlockSerial.h"

namespace {

double processSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Percent of one core used while `wait` runs again and again for `duration` seconds.
double coreShare(double duration, const std::function<void()>& wait) {
  const double cpuStart = processSeconds();
  const double start = bench::nowSeconds();
  while (bench::nowSeconds() - start < duration)
    wait();
  return 100 * (processSeconds() - cpuStart) / (bench::nowSeconds() - start);
}

}  // namespace

int main(int argc, char** argv) {
  const double duration = argc > 1 ? std::atof(argv[1]) : 10.0;
  bench::PtyPair pty;
  double engine = 0;
  {
    TBlockSerial serial;
    bench::connect(serial, pty);
    engine = coreShare(duration, [&] { bench::require(!serial.CanReadEx(100), "data came"); });
  }
  const double raw = coreShare(duration, [&] {
    pollfd p{pty.slave(), POLLIN, 0};
    bench::require(poll(&p, 1, 100) == 0, "data came");
  });
  std::printf("idle waits for %.0f s each (percent of one core)\n", duration);
  std::printf("engine CanReadEx(100) %.4f %%   raw poll(100) %.4f %%   engine/raw %.1f\n", engine,
              raw, raw > 0 ? engine / raw : 0.0);
  return 0;
}
