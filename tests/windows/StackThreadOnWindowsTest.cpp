#include <windows.h>

#include <gtest/gtest.h>

#include "engine/os/StackThread_p.h"

namespace quillet::test {
namespace {

// The calling thread's stack as reserved: the regions of the one allocation that holds it.
std::size_t reservedStack() {
  MEMORY_BASIC_INFORMATION region{};
  const int here = 0;
  ::VirtualQuery(&here, &region, sizeof region);
  const auto* base = static_cast<const char*>(region.AllocationBase);
  std::size_t size = 0;
  while (::VirtualQuery(base + size, &region, sizeof region) != 0 && region.AllocationBase == base)
    size += region.RegionSize;
  return size;
}

TEST(StackThreadOnWindows, ReservesTheStackItWasGiven) {
  constexpr std::size_t Stack = 4 * 1024 * 1024;
  os::StackThread thread;
  std::size_t reserved = 0;
  ASSERT_TRUE(thread.start(Stack, [&] { reserved = reservedStack(); }));
  thread.join();
  EXPECT_EQ(reserved, Stack) << "the default would be " << reservedStack();
}

}  // namespace
}  // namespace quillet::test
