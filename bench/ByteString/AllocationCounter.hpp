#pragma once

#include <atomic>
#include <cstdint>

namespace ByteStringBench {
// Heap allocations through operator new since the program started.
extern std::atomic<std::int64_t> allocations;
}  // namespace ByteStringBench
