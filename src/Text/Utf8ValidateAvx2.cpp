// AVX2 UTF-8 validator: classifies every byte together with the one, two and
// three bytes before it using three 16-entry nibble tables, 32 bytes at a time.
//
// Each table entry is a set of error bits. For a byte pair (prev, cur) the
// error bits are high-nibble(prev) & low-nibble(prev) & high-nibble(cur); a
// bit survives only when all three nibbles agree that the pair is one of the
// forbidden patterns below. The only pattern that is not always an error is
// "continuation after continuation", which is required exactly where the
// byte two or three back is a three- or four-byte start; that requirement is
// computed separately and XORed out. Runs of 64 ASCII bytes are skipped after
// a single test.
//
//   TooShort   11______ 0_______ / 11______ 11______  (start not followed by continuation)
//   TooLong    0_______ 10______                      (continuation after ASCII)
//   Overlong3  11100000 100_____
//   TooLarge   11110100 1001____ / 11110100 101_____ / 11110101.. 1001____ ...
//   Surrogate  11101101 101_____
//   Overlong2  1100000_ 10______
//   Big1000    11110101.. 1000____   (also Overlong4: 11110000 1000____)
//   TwoConts   10______ 10______
#include <pellam/Text/detail/Utf8Validate.hpp>

#include "Utf8Step.hpp"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PELLAM_HAVE_AVX2_PATH 1
#endif

namespace Pellam::detail {

#ifdef PELLAM_HAVE_AVX2_PATH

bool utf8HasAvx2() noexcept { return __builtin_cpu_supports("avx2"); }

namespace {

#define PELLAM_AVX2 __attribute__((target("avx2")))

constexpr char kTooShort = 1 << 0;
constexpr char kTooLong = 1 << 1;
constexpr char kOverlong3 = 1 << 2;
constexpr char kTooLarge = 1 << 3;
constexpr char kSurrogate = 1 << 4;
constexpr char kOverlong2 = 1 << 5;
constexpr char kTooLarge1000 = 1 << 6;
constexpr char kOverlong4 = 1 << 6;
constexpr char kTwoConts = static_cast<char>(1 << 7);
constexpr char kCarry = kTooShort | kTooLong | kTwoConts;

struct State {
  __m256i prev;            // the previous 32 input bytes
  __m256i prevIncomplete;  // non-zero where the previous block ends inside a sequence
  __m256i error;
};

PELLAM_AVX2 inline __m256i table16(char a0, char a1, char a2, char a3, char a4, char a5, char a6,
                                   char a7, char a8, char a9, char a10, char a11, char a12,
                                   char a13, char a14, char a15) {
  return _mm256_setr_epi8(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a0,
                          a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15);
}

PELLAM_AVX2 inline __m256i highNibble(__m256i v) {
  return _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
}

// The input shifted right by N bytes across the 32-byte boundary, with the
// top N bytes of prev shifted in.
template <int N>
PELLAM_AVX2 inline __m256i previous(__m256i in, __m256i prev) {
  return _mm256_alignr_epi8(in, _mm256_permute2x128_si256(prev, in, 0x21), 16 - N);
}

PELLAM_AVX2 inline __m256i specialCases(__m256i in, __m256i prev1) {
  const __m256i byte1High = _mm256_shuffle_epi8(
      table16(kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
              kTwoConts, kTwoConts, kTwoConts, kTwoConts, kTooShort | kOverlong2, kTooShort,
              kTooShort | kOverlong3 | kSurrogate,
              kTooShort | kTooLarge | kTooLarge1000 | kOverlong4),
      highNibble(prev1));
  const __m256i byte1Low = _mm256_shuffle_epi8(
      table16(kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry, kCarry,
              kCarry | kTooLarge, kCarry | kTooLarge | kTooLarge1000,
              kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
              kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
              kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
              kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000 | kSurrogate,
              kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000),
      _mm256_and_si256(prev1, _mm256_set1_epi8(0x0F)));
  const __m256i byte2High = _mm256_shuffle_epi8(
      table16(kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
              kTooShort,
              kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,
              kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,
              kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
              kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge, kTooShort, kTooShort,
              kTooShort, kTooShort),
      highNibble(in));
  return _mm256_and_si256(_mm256_and_si256(byte1High, byte1Low), byte2High);
}

PELLAM_AVX2 inline void checkVector(State& s, __m256i in) {
  const __m256i prev1 = previous<1>(in, s.prev);
  const __m256i sc = specialCases(in, prev1);
  const __m256i prev2 = previous<2>(in, s.prev);
  const __m256i prev3 = previous<3>(in, s.prev);
  // 0x80 set where the byte must be the third or fourth of a sequence.
  const __m256i third = _mm256_subs_epu8(prev2, _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)));
  const __m256i fourth = _mm256_subs_epu8(prev3, _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
  const __m256i must23 =
      _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
  s.error = _mm256_or_si256(s.error, _mm256_xor_si256(must23, sc));
  s.prev = in;
}

// Non-zero where one of the last three bytes starts a sequence longer than
// what is left of the vector.
PELLAM_AVX2 inline __m256i incompleteAtEnd(__m256i in) {
  const __m256i limit =
      _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                       -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1),
                       static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));
  return _mm256_subs_epu8(in, limit);
}

PELLAM_AVX2 inline void checkBlock(State& s, const unsigned char* q) {
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 32));
  if (_mm256_movemask_epi8(_mm256_or_si256(a, b)) == 0) {
    // All ASCII: only a sequence left open by the previous block can be wrong.
    s.error = _mm256_or_si256(s.error, s.prevIncomplete);
    s.prevIncomplete = _mm256_setzero_si256();
    s.prev = b;
    return;
  }
  checkVector(s, a);
  checkVector(s, b);
  s.prevIncomplete = incompleteAtEnd(b);
}

PELLAM_AVX2 inline bool hasError(const State& s) { return !_mm256_testz_si256(s.error, s.error); }

}  // namespace

PELLAM_AVX2 std::size_t utf8ValidPrefixAvx2(const unsigned char* p, std::size_t n) noexcept {
  constexpr std::size_t kBlock = 64;
  State s{_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
  std::size_t at = 0;
  for (; at + kBlock <= n; at += kBlock) {
    checkBlock(s, p + at);
    if (hasError(s)) return utf8ScalarFrom(p, utf8BackToStart(p, at), n);
  }
  // The tail, padded with zeros (ASCII): a sequence cut off by the end of the
  // input then shows up as "start not followed by continuation".
  if (n > at) {
    alignas(32) unsigned char tail[kBlock] = {};
    std::memcpy(tail, p + at, n - at);
    checkBlock(s, tail);
  } else {
    s.error = _mm256_or_si256(s.error, s.prevIncomplete);
  }
  if (hasError(s)) return utf8ScalarFrom(p, utf8BackToStart(p, at), n);
  return n;
}

#else

bool utf8HasAvx2() noexcept { return false; }
std::size_t utf8ValidPrefixAvx2(const unsigned char* p, std::size_t n) noexcept {
  return utf8ValidPrefixDfa(p, n);
}

#endif

}  // namespace Pellam::detail
