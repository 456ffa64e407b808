// Replaces the plain forms of operator new and delete for the whole test program, all over
// malloc and free so that the sanitizers see matching pairs.
#include "tests/support/AllocationProbe.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> watching{false};
std::atomic<std::size_t> largestSeen{0};

// Raises the maximum by compare-and-swap: a failed exchange reloads `seen`, so the loop ends once
// the stored value is at least `size`. With 64 stored, a request for 100 stores 100 and one for 32
// changes nothing.
void* allocate(std::size_t size) {
  if (watching.load(std::memory_order_relaxed)) {
    std::size_t seen = largestSeen.load(std::memory_order_relaxed);
    while (size > seen && !largestSeen.compare_exchange_weak(seen, size)) {
    }
  }
  // malloc(0) may return null, which operator new would take for exhausted memory, so an empty
  // request asks for one byte.
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

namespace quillet::test {

AllocationProbe::AllocationProbe() {
  // Cleared before the watch starts, or a size recorded by another thread in between would be
  // wiped. Both variables are global, so probes must not overlap in time.
  largestSeen.store(0);
  watching.store(true);
}

AllocationProbe::~AllocationProbe() {
  watching.store(false);
}

std::size_t AllocationProbe::largest() const {
  return largestSeen.load();
}

}  // namespace quillet::test

void* operator new(std::size_t size) {
  if (void* p = allocate(size))
    return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
