// What a stretch of time cost the processor, for the tests that catch a busy loop and for the
// benchmarks that compare costs.
#pragma once

#include <chrono>

namespace quillet::test {

// Processor time (user and system) against wall time since construction. A loop that blocks
// in its waits shows a share near 0; one that spins around a dead port shows a share near 1.
class CpuMeter {
 public:
  enum class Scope {
    Process,  // every thread: the UI thread and the reader thread together
    Thread,   // the thread that constructed the meter, which must be the one that asks
  };

  explicit CpuMeter(Scope scope);
  // Processor seconds since construction.
  double cpuSeconds() const;
  // Wall seconds since construction.
  double wallSeconds() const;
  // Processor seconds per wall second since construction; 1.0 is one core kept busy.
  double coreShare() const;

  // Processor seconds that `scope` has used so far.
  static double used(Scope scope);

 private:
  Scope scope_;
  double cpuStart_;
  std::chrono::steady_clock::time_point wallStart_;
};

}  // namespace quillet::test
