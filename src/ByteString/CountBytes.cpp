/*
 * Counts how often one byte value occurs in a byte string. With SSE2, blocks of 64 bytes are
 * compared in parallel and the scalar loop takes what is left; without it the scalar loop does all
 * the work. Of 130 bytes, two blocks are counted in parallel and 2 bytes remain.
 */
#include <pellam/ByteString/CountBytes.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Pellam::ByteStreams {

namespace {

std::int64_t countScalar(std::uint8_t value, const unsigned char* p, std::int64_t n) noexcept {
  std::int64_t count = 0;
  for (std::int64_t i = 0; i < n; ++i) count += p[i] == value;
  return count;
}

}  // namespace

std::int64_t countBytes(std::uint8_t value, const ByteString& bytes) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::int64_t n = bytes.size();
  std::int64_t count = 0;
#if defined(__SSE2__)
  // Each compare gives 0xFF (= -1) per equal byte, so four summed compares
  // hold -k (k <= 4) per lane; psadbw adds the negated lanes into two
  // 64-bit sums.
  const __m128i needle = _mm_set1_epi8(static_cast<char>(value));
  const __m128i zero = _mm_setzero_si128();
  __m128i sums = zero;
  // n and p move together, so after the loop they describe just the tail of 0 to 63 bytes.
  for (; n >= 64; n -= 64, p += 64) {
    __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    __m128i a2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    __m128i a3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
    __m128i hits =
        _mm_add_epi8(_mm_add_epi8(_mm_cmpeq_epi8(a0, needle), _mm_cmpeq_epi8(a1, needle)),
                     _mm_add_epi8(_mm_cmpeq_epi8(a2, needle), _mm_cmpeq_epi8(a3, needle)));
    // The lanes are emptied into the 64-bit sums in every round, so an 8-bit lane cannot wrap.
    sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_sub_epi8(zero, hits), zero));
  }
  count = _mm_cvtsi128_si64(sums) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums));
#endif
  return count + countScalar(value, p, n);
}

}  // namespace Pellam::ByteStreams
