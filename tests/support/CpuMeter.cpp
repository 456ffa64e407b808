/*
 * Takes a processor clock and a steady wall clock at construction and reports the differences from
 * them later: 0.5 processor seconds over 2 wall seconds give a core share of 0.25.
 */
#include "tests/support/CpuMeter.h"

#include <time.h>

namespace quillet::test {

CpuMeter::CpuMeter(Scope scope)
    : scope_(scope), cpuStart_(used(scope)), wallStart_(std::chrono::steady_clock::now()) {}

double CpuMeter::used(Scope scope) {
  timespec t{};
  clock_gettime(scope == Scope::Process ? CLOCK_PROCESS_CPUTIME_ID : CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double CpuMeter::cpuSeconds() const {
  return used(scope_) - cpuStart_;
}

double CpuMeter::wallSeconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart_).count();
}

double CpuMeter::coreShare() const {
  return cpuSeconds() / wallSeconds();
}

}  // namespace quillet::test
