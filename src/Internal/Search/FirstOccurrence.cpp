/*
 * Tests a block of window starts at once by comparing the pattern's first byte at each start and
 * its last byte at a fixed distance behind it. The results form a bit mask, and each set bit is
 * checked by comparing the bytes in between. Blocks and bits are visited in ascending order, so
 * the first hit is the leftmost. A vector scan stops where a whole block no longer fits and
 * reports that start, from which the byte loop in firstOccurrence goes on.
 */
#include "FirstOccurrence.hpp"

#include <cstddef>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define PELLAM_SEARCH_X86 1
#endif

namespace Pellam::Internal::Search::detail {

namespace {

// Borrows the pattern, which must outlive it. n must be at least 2: middleMatches compares n - 2
// bytes and assumes that the caller has already checked both ends. For n == 2 it compares nothing
// and returns true.
struct Needle {
  const unsigned char* p;
  std::int64_t n;
  bool middleMatches(const unsigned char* window) const {
    return std::memcmp(window + 1, p + 1, static_cast<std::size_t>(n - 2)) == 0;
  }
};

// Candidates of a vector block at `at`, lowest start first.
template <class Mask>
std::int64_t firstCandidate(const unsigned char* h, std::int64_t at, Mask candidates,
                            const Needle& needle) {
  while (candidates != 0) {
    // Bit k stands for start at + k. With at = 32 and mask 0b10100, start 34 is tried first, then
    // 36 once the lowest bit is cleared. The loop condition keeps 0 away from ctz, whose result
    // would be undefined.
    const std::int64_t start = at + __builtin_ctz(candidates);
    if (needle.middleMatches(h + start)) return start;
    candidates &= candidates - 1;
  }
  return -1;
}

#if PELLAM_SEARCH_X86

// Each returns the leftmost occurrence among the starts it looked at, or -1
// with *next set to the first start it did not look at.
std::int64_t scanSse2(const unsigned char* h, std::int64_t lastStart, std::int64_t at,
                      const Needle& needle, std::int64_t* next) {
  const std::int64_t last = needle.n - 1;
  const __m128i first = _mm_set1_epi8(static_cast<char>(needle.p[0]));
  const __m128i tail = _mm_set1_epi8(static_cast<char>(needle.p[last]));
  // All 16 starts must be valid. The furthest byte loaded is then at + 15 + last <= lastStart +
  // last = size - 1, so both loads stay inside the buffer. With size 40 and n = 5, lastStart is
  // 35: blocks 0 and 16 run, and *next becomes 32.
  for (; at + 15 <= lastStart; at += 16) {
    const __m128i heads = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + at));
    const __m128i tails = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + at + last));
    // Equal bytes become 0xFF and movemask collects the top bit of each, so bit k is set when both
    // ends match for start at + k.
    const auto candidates = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpeq_epi8(heads, first), _mm_cmpeq_epi8(tails, tail))));
    if (candidates != 0) {
      if (const std::int64_t found = firstCandidate(h, at, candidates, needle); found >= 0)
        return found;
    }
  }
  *next = at;
  return -1;
}

// The starts among the 32 at `at` whose first and last bytes are the pattern's.
__attribute__((target("avx2"))) inline unsigned candidatesAvx2(const unsigned char* h,
                                                               std::int64_t at, std::int64_t last,
                                                               __m256i first, __m256i tail) {
  const __m256i heads = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + at));
  const __m256i tails = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + at + last));
  return static_cast<unsigned>(_mm256_movemask_epi8(
      _mm256_and_si256(_mm256_cmpeq_epi8(heads, first), _mm256_cmpeq_epi8(tails, tail))));
}

// Call this after hasAvx2() has returned true: the target attribute permits AVX2 instructions
// whatever the build flags, and a processor without them cannot run them.
__attribute__((target("avx2"))) std::int64_t scanAvx2(const unsigned char* h,
                                                      std::int64_t lastStart, std::int64_t at,
                                                      const Needle& needle, std::int64_t* next) {
  const std::int64_t last = needle.n - 1;
  const __m256i first = _mm256_set1_epi8(static_cast<char>(needle.p[0]));
  const __m256i tail = _mm256_set1_epi8(static_cast<char>(needle.p[last]));
  // Two blocks per round: one test of both masks in the common case of none.
  for (; at + 63 <= lastStart; at += 64) {
    const unsigned low = candidatesAvx2(h, at, last, first, tail);
    const unsigned high = candidatesAvx2(h, at + 32, last, first, tail);
    if ((low | high) != 0) {
      // The low block has to be settled before the high one, or a later match could be returned
      // ahead of an earlier one.
      if (const std::int64_t found = firstCandidate(h, at, low, needle); found >= 0) return found;
      if (const std::int64_t found = firstCandidate(h, at + 32, high, needle); found >= 0)
        return found;
    }
  }
  // Runs at most once, since fewer than 64 starts are left here.
  for (; at + 31 <= lastStart; at += 32) {
    if (const unsigned candidates = candidatesAvx2(h, at, last, first, tail); candidates != 0) {
      if (const std::int64_t found = firstCandidate(h, at, candidates, needle); found >= 0)
        return found;
    }
  }
  *next = at;
  return -1;
}

bool hasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

#endif

}  // namespace

std::int64_t firstOccurrence(const unsigned char* h, std::int64_t size, std::int64_t from,
                             const unsigned char* p, std::int64_t n) {
  const std::int64_t lastStart = size - n;
  // With from >= 0 this also covers a pattern longer than the buffer, where lastStart is negative.
  if (from > lastStart) return -1;
  // One byte has no middle, and n - 2 would turn into a huge length in middleMatches.
  if (n == 1) {
    const void* hit = std::memchr(h + from, p[0], static_cast<std::size_t>(size - from));
    return hit ? static_cast<const unsigned char*>(hit) - h : -1;
  }
  const Needle needle{p, n};
  std::int64_t at = from;
#if PELLAM_SEARCH_X86
  const std::int64_t found =
      hasAvx2() ? scanAvx2(h, lastStart, at, needle, &at) : scanSse2(h, lastStart, at, needle, &at);
  if (found >= 0) return found;
#endif
  const std::int64_t last = n - 1;
  // Picks up the starts too few for a block, at most 31 after AVX2 and 15 after SSE2, or does the
  // whole search where no vector code is built in.
  for (; at <= lastStart; ++at) {
    if (h[at] == p[0] && h[at + last] == p[last] && needle.middleMatches(h + at)) return at;
  }
  return -1;
}

}  // namespace Pellam::Internal::Search::detail
