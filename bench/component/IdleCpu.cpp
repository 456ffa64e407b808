// CPU used by an open, silent component: the reader thread waits in the engine and the UI
// thread sits in its event loop. Prints the share of one core over the measured time.
//   bench_component_idle_cpu [seconds]   (default 10)
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

#include "component/Kestrix.h"
#include "tests/support/CpuMeter.h"

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  QCoreApplication app(argc, argv);
  TKestrix port;
  port.SetDevice("loop://");
  int calls = 0;
  port.SetOnRxData([&](QObject*) { ++calls; });
  port.Open();

  const quillet::test::CpuMeter meter(quillet::test::CpuMeter::Scope::Process);
  QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
  QCoreApplication::exec();
  const double cpu = meter.cpuSeconds();
  const double wall = meter.wallSeconds();
  port.Close();

  const double share = 100.0 * cpu / wall;
  std::printf(
      "open silent component: %.3f s CPU over %.1f s wall = %.3f%% of a core "
      "(target < 1%%), %d data calls\n",
      cpu, wall, share, calls);
  return share < 1.0 ? 0 : 1;
}
