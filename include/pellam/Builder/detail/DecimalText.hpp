// Decimal text of 64-bit integers, written straight into a buffer with
// scratch room past the text.
//
// Eight digits at a time are made in one 64-bit word, lane by lane (two
// four-digit halves in 32-bit lanes, then two-digit quarters in 16-bit
// lanes, then a digit a byte), with multiplications by reciprocals instead
// of divisions and no table; the word is shifted to drop leading zeros and
// stored whole. Every store lies inside the first kDecimalRoom bytes from
// the start, so that much room must be free (the bytes past the text are
// scratch). Private to the builder facility, like Pieces.hpp: it is in the
// public tree only so that a small builder renders inline in the writer.
#pragma once
#pragma GCC visibility push(default)

#include <bit>
#include <cstdint>
#include <cstring>

namespace Pellam::detail {

// Room a decimal write may touch: 20 digits and a sign.
inline constexpr std::ptrdiff_t kDecimalRoom = 21;

// The eight digits of v < 10^8, leading zeros included, most significant
// in the lowest byte (the order they have in memory on a little-endian
// machine).
inline std::uint64_t eightDigitWord(std::uint32_t v) noexcept {
  // 5243 / 2^19 is 1/100 and 103 / 2^10 is 1/10, exact over these ranges.
  const std::uint64_t halves = (v / 10000) | (std::uint64_t{v % 10000} << 32);
  const std::uint64_t hundreds = ((halves * 5243) >> 19) & 0x0000007F0000007FULL;
  const std::uint64_t quarters = hundreds | ((halves - hundreds * 100) << 16);
  const std::uint64_t tens = ((quarters * 103) >> 10) & 0x000F000F000F000FULL;
  return (tens | ((quarters - tens * 10) << 8)) + 0x3030303030303030ULL;
}

inline void storeWord(char* to, std::uint64_t w) noexcept { std::memcpy(to, &w, sizeof w); }

// Digits of a 32-bit v (1 for 0) in one table look-up: entry b, for the
// values of bit length b, is (d + 1) * 2^32 - 10^d when 10^d is of that
// length (d the digits of its smallest value), so that adding v carries
// into the count exactly when v >= 10^d; otherwise it is d * 2^32.
struct ShortDigitTable {
  std::uint64_t entry[33] = {};
  constexpr ShortDigitTable() {
    for (int b = 1; b <= 32; ++b) {
      const std::uint64_t smallest = std::uint64_t{1} << (b - 1);
      const std::uint64_t largest = (std::uint64_t{1} << b) - 1;
      std::uint64_t d = 1;
      std::uint64_t power = 10;  // 10^d
      while (power <= smallest) {
        ++d;
        power *= 10;
      }
      entry[b] = power <= largest ? ((d + 1) << 32) - power : d << 32;
    }
  }
};
inline constexpr ShortDigitTable kShortDigits{};

inline int shortDecimalDigits(std::uint32_t v) noexcept {
  return static_cast<int>((v + kShortDigits.entry[std::bit_width(v | 1u)]) >> 32);
}

// At most eight digits, without leading zeros.
inline char* writeShortDecimal(char* p, std::uint32_t v) noexcept {
  const int n = shortDecimalDigits(v);
  storeWord(p, eightDigitWord(v) >> (8 * (8 - n)));
  return p + n;
}

// Nine digits or more: kept out of line so that the common short case
// inlines into its callers.
[[gnu::noinline]] inline char* writeLongDecimal(char* p, std::uint64_t v) noexcept {
  const auto low = static_cast<std::uint32_t>(v % 100000000);
  const std::uint64_t high = v / 100000000;
  if (high < 100000000) {
    p = writeShortDecimal(p, static_cast<std::uint32_t>(high));
  } else {
    p = writeShortDecimal(p, static_cast<std::uint32_t>(high / 100000000));
    storeWord(p, eightDigitWord(static_cast<std::uint32_t>(high % 100000000)));
    p += 8;
  }
  storeWord(p, eightDigitWord(low));
  return p + 8;
}

// Writes v in decimal at p and returns the end of the text.
inline char* writeDecimal(char* p, std::uint64_t v) noexcept {
  if constexpr (std::endian::native != std::endian::little) {
    char text[20];
    char* q = text + sizeof text;
    do {
      *--q = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    const auto n = static_cast<std::size_t>(text + sizeof text - q);
    std::memcpy(p, q, n);
    return p + n;
  } else {
    if (v < 100000000) [[likely]]
      return writeShortDecimal(p, static_cast<std::uint32_t>(v));
    return writeLongDecimal(p, v);
  }
}

inline char* writeDecimal(char* p, std::int64_t v) noexcept {
  if (v < 0) {
    *p++ = '-';
    return writeDecimal(p, std::uint64_t{0} - static_cast<std::uint64_t>(v));
  }
  return writeDecimal(p, static_cast<std::uint64_t>(v));
}

}  // namespace Pellam::detail

#pragma GCC visibility pop
