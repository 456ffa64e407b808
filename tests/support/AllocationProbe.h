// Watches the largest single allocation that the program makes while a probe is alive, so that
// a test can show that memory follows what arrived and not what a peer announced.
#pragma once

#include <cstddef>

namespace quillet::test {

class AllocationProbe {
 public:
  AllocationProbe();
  ~AllocationProbe();
  AllocationProbe(const AllocationProbe&) = delete;
  AllocationProbe& operator=(const AllocationProbe&) = delete;

  // The largest size asked of operator new since the probe was made.
  std::size_t largest() const;
};

}  // namespace quillet::test
