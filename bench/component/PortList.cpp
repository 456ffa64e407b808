// What keeping the setup dialog's port list current costs on this machine's own sysfs: the look
// it takes every second while the dialog is shown (the stamp) against reading the whole list
// (the names, as the dialog reads them, and then their descriptions), which it does only when
// the stamp changed. Five rounds, interleaved.
//   bench_component_port_list [calls per round]   (default 200)
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/PortInfo.h"
#include "engine/PortNames.h"

namespace quillet::bench {
namespace {

constexpr int kRounds = 5;

// Processor and wall microseconds per call of `call`.
std::vector<double> cost(int calls, const std::function<void()>& call) {
  const CpuMeter cpu(CpuMeter::Scope::Thread);
  for (int i = 0; i < calls; ++i) {
    call();
  }
  return {cpu.cpuSeconds() * 1e6 / calls, cpu.wallSeconds() * 1e6 / calls};
}

}  // namespace
}  // namespace quillet::bench

int main(int argc, char** argv) {
  using namespace quillet::bench;
  const int calls = argc > 1 ? std::atoi(argv[1]) : 200;
  require(calls > 0, "a positive number of calls");
  pinToCore(measuredCore());
  std::printf("%zu ports listed here, stamp of %zu bytes\n", quillet::serialPortInfo().size(),
              quillet::serialPortStamp().size());
  char title[96];
  std::snprintf(title, sizeof title, "the port list on this machine, %d calls a round", calls);
  Rounds rounds(title, {"processor microseconds per call", "wall microseconds per call"});
  std::size_t sink = 0;
  rounds.add("GetSerialPortNames (the list)",
             [&] { return cost(calls, [&] { sink += GetSerialPortNames().size(); }); });
  rounds.add("serialPortInfo (list + descriptions)",
             [&] { return cost(calls, [&] { sink += quillet::serialPortInfo().size(); }); });
  rounds.add("serialPortStamp (the look a second)",
             [&] { return cost(calls, [&] { sink += quillet::serialPortStamp().size(); }); });
  rounds.run(kRounds);
  std::printf("(%zu)\n", sink % 10);
  return 0;
}
