// Counts heap allocations, so that the benchmarks can report allocations per
// line and per match (the replacement operator new applies to the whole
// benchmark executable).
#include "AllocationCounter.hpp"

#include <cstdlib>
#include <new>

namespace ByteStringBench {
std::atomic<std::int64_t> allocations{0};
}

void* operator new(std::size_t size) {
  ByteStringBench::allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
