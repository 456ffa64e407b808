// How long Close of an open, silent component takes, and how long it takes while an OnRxData
// call is pending (it runs inside the close). Targets: 150 ms, and 150 ms plus the call.
//   bench_component_close [rounds]   (default 20)
#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "component/Kestrix.h"
#include "component/Thread.h"

namespace quillet::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kHandlerMs = 50;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void report(const char* what, std::vector<double> times, double limit) {
  std::sort(times.begin(), times.end());
  const double worst = times.back();
  std::printf("%-40s median %6.1f ms, worst %6.1f ms (target < %.0f ms) %s\n", what,
              times[times.size() / 2], worst, limit, worst < limit ? "ok" : "MISSED");
}

// Lets the reader thread settle into a random point of its 100 ms wait.
void settle(int round) {
  const auto until = Clock::now() + std::chrono::milliseconds(5 + (round * 37) % 100);
  while (Clock::now() < until) {
    ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

double closeSilent(int round) {
  TKestrix port;
  port.SetDevice("loop://");
  port.Open();
  settle(round);
  const auto start = Clock::now();
  port.Close();
  return millisecondsSince(start);
}

double closeWithPendingCall(int round) {
  TKestrix port;
  port.SetDevice("loop://");
  bool ran = false;
  port.SetOnRxData([&](QObject*) {
    ran = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(kHandlerMs));
  });
  port.Open();
  settle(round);
  port.WriteData("x");
  // Without handling messages, so the data call stays pending until the close runs it.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto start = Clock::now();
  port.Close();
  const double elapsed = millisecondsSince(start);
  if (!ran) {
    std::printf("the pending data call did not run inside the close\n");
  }
  return elapsed;
}

}  // namespace
}  // namespace quillet::bench

int main(int argc, char** argv) {
  using namespace quillet::bench;
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  QCoreApplication app(argc, argv);
  std::vector<double> silent;
  std::vector<double> pending;
  for (int round = 0; round < rounds; ++round) {
    silent.push_back(closeSilent(round));
    pending.push_back(closeWithPendingCall(round));
  }
  report("close, silent line:", silent, 150);
  report("close, 50 ms data call pending:", pending, 150 + kHandlerMs);
  return 0;
}
