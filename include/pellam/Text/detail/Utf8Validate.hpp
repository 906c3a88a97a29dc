// The UTF-8 validators behind Text. Each returns the length of the longest
// prefix of [p, p + n) that holds no ill-formed subpart: n when all of it is
// valid UTF-8, otherwise the offset at which the first ill-formed subpart
// starts (a sequence cut off by the end counts as ill-formed).
//
// utf8ValidPrefix picks the fastest implementation this CPU runs; the others
// are exposed so that tests and benchmarks can hold them against each other.
#pragma once
#pragma GCC visibility push(default)

#include <cstddef>
#include <cstdint>

namespace Pellam::detail {

std::size_t utf8ValidPrefix(const unsigned char* p, std::size_t n) noexcept;

// Byte at a time, following the table of well-formed sequences. The reference.
std::size_t utf8ValidPrefixScalar(const unsigned char* p, std::size_t n) noexcept;
// Shift-based DFA, with a 16-byte ASCII skip. Portable.
std::size_t utf8ValidPrefixDfa(const unsigned char* p, std::size_t n) noexcept;
// AVX2 nibble-lookup validator; only call when utf8HasAvx2().
std::size_t utf8ValidPrefixAvx2(const unsigned char* p, std::size_t n) noexcept;
bool utf8HasAvx2() noexcept;

}  // namespace Pellam::detail

#pragma GCC visibility pop
