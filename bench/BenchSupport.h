// What the benchmark programs share beside the test kit (the pseudo-terminal pair, the CPU
// meter, random bytes): the engine opened on a terminal, a monotonic clock, order statistics,
// resident memory, and a stop for a benchmark that cannot go on.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "engine/BlockSerial.h"
#include "tests/support/CpuMeter.h"
#include "tests/support/Pty.h"
#include "tests/support/RandomBytes.h"

namespace quillet::bench {

using test::CpuMeter;
using test::drain;
using test::Pty;
using test::randomBytes;
using test::writeAll;

inline double nowSeconds() {
  using Clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

// The value below which `fraction` of the samples lie.
inline double percentile(std::vector<double> samples, double fraction) {
  if (samples.empty())
    return 0;
  std::sort(samples.begin(), samples.end());
  const auto at = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1));
  return samples[at];
}

inline double median(std::vector<double> samples) {
  return percentile(std::move(samples), 0.5);
}

inline void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "benchmark failed: %s\n", what);
    std::exit(1);
  }
}

// Opens the engine on the terminal's slave side: without its port a benchmark cannot go on.
inline void connect(TBlockSerial& serial, const Pty& pty) {
  serial.Connect(pty.slavePath());
  require(serial.LastError() == sOK, "the engine could not open the terminal");
}

// The process's resident memory now.
inline double residentBytes() {
  std::ifstream statm("/proc/self/statm");
  double size = 0;
  double resident = 0;
  statm >> size >> resident;
  return resident * static_cast<double>(sysconf(_SC_PAGESIZE));
}

}  // namespace quillet::bench
