// CPU used by an open, silent component: the reader thread waits in the engine and the UI
// thread sits in its event loop. Prints the share of one core over the measured time.
//   bench_component_idle_cpu [seconds]   (default 10)
#include <QCoreApplication>
#include <QTimer>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "component/Kestrix.h"

namespace {

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  QCoreApplication app(argc, argv);
  TKestrix port;
  port.SetDevice("loop://");
  int calls = 0;
  port.SetOnRxData([&](QObject*) { ++calls; });
  port.Open();

  const double cpuBefore = cpuSeconds();
  const auto wallBefore = std::chrono::steady_clock::now();
  QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
  QCoreApplication::exec();
  const double cpu = cpuSeconds() - cpuBefore;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
  port.Close();

  const double share = 100.0 * cpu / wall;
  std::printf(
      "open silent component: %.3f s CPU over %.1f s wall = %.3f%% of a core "
      "(target < 1%%), %d data calls\n",
      cpu, wall, share, calls);
  return share < 1.0 ? 0 : 1;
}
