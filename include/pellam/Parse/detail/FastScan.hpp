// The fast runs of a few parsers, as plain functions over the bytes of one
// chunk, so that a node above them can run them inline instead of calling
// them (Node::fastShape says which a node's fast run is). Each answers as a
// fast run does (Task.hpp): Done with the position after what it took, or
// Failed or Unknown with the position it was given. (The skip of white
// space is in Task.hpp, where the nodes' default runs use it.)
#pragma once
#pragma GCC visibility push(default)

#include <cstdint>
#include <limits>
#include <pellam/Parse/detail/Task.hpp>
#include <type_traits>

namespace Pellam::Parse::detail {

// Eight bytes at a time, where they are at hand: how many of the eight at p
// are digits before the first one that is not, and the value of the first
// k (1 <= k <= 8) of them. The word is read with its first byte lowest on
// every host, so the arithmetic below holds on big-endian ones too.
[[gnu::always_inline]] inline std::uint64_t loadEight(const unsigned char* p) noexcept {
  std::uint64_t w;
  __builtin_memcpy(&w, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  w = __builtin_bswap64(w);
#endif
  return w;
}
[[gnu::always_inline]] inline int leadingDigits8(const unsigned char* p) noexcept {
  const std::uint64_t w = loadEight(p);
  // Per byte, without carries between bytes: a high nibble other than 3,
  // or a low nibble above 9.
  const std::uint64_t high = (w & 0xF0F0F0F0F0F0F0F0u) ^ 0x3030303030303030u;
  const std::uint64_t low = ((w & 0x0F0F0F0F0F0F0F0Fu) + 0x0606060606060606u) & 0xF0F0F0F0F0F0F0F0u;
  const std::uint64_t bad = high | low;
  const std::uint64_t nonZero =
      (((bad & 0x7F7F7F7F7F7F7F7Fu) + 0x7F7F7F7F7F7F7F7Fu) | bad) & 0x8080808080808080u;
  return nonZero ? __builtin_ctzll(nonZero) / 8 : 8;
}
[[gnu::always_inline]] inline std::uint32_t eightDigits(const unsigned char* p, int k) noexcept {
  // The k digits moved to the top, zeros in front of them.
  std::uint64_t v = (loadEight(p) & 0x0F0F0F0F0F0F0F0Fu) << (8 * (8 - k));
  v = (v * 2561) >> 8;
  v = ((v & 0x00FF00FF00FF00FFu) * 6553601) >> 16;
  return static_cast<std::uint32_t>(((v & 0x0000FFFF0000FFFFu) * 42949672960001u) >> 32);
}

// A decimal integer of type T within one chunk, with an optional sign in
// front when Signed: digits followed by a non-digit there (a sign or digits
// that reach the chunk's end may go on in the next one). The magnitude is
// accumulated in the unsigned type of the same width and checked against
// the limit of the sign read, so both ends of T are reachable.
template <class T, bool Signed>
[[gnu::always_inline]] inline FastStep scanInteger(const unsigned char* const from,
                                                   const unsigned char* const end,
                                                   T& out) noexcept {
  using U = std::make_unsigned_t<T>;
  constexpr U kMaxPositive = static_cast<U>(std::numeric_limits<T>::max());
  constexpr U kMaxNegative =
      std::is_signed_v<T> ? static_cast<U>(kMaxPositive + 1) : static_cast<U>(0);
  const unsigned char* p = from;
  bool negative = false;
  if constexpr (Signed) {
    if (p == end) return {from, Fast::Unknown};
    negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
  }
  const unsigned char* const digits = p;
  const U limit = Signed && negative ? kMaxNegative : kMaxPositive;
  constexpr std::int64_t safe = std::numeric_limits<T>::digits10;
  const unsigned char* const stop = end - p > safe ? p + safe : end;
  U v = 0;
  if constexpr (safe >= 8) {
    if (end - p >= 8) {
      const int k = leadingDigits8(p);
      if (k == 0) return {from, Fast::Failed};
      v = static_cast<U>(eightDigits(p, k));
      p += k;
      if (k < 8) {  // and a byte that is not a digit follows, in this chunk
        if (v > limit) return {from, Fast::Failed};
        out = static_cast<T>(Signed && negative ? static_cast<U>(U(0) - v) : v);
        return {p, Fast::Done};
      }
    }
  }
  for (; p != stop; ++p) {
    const unsigned d = static_cast<unsigned>(*p) - '0';
    if (d > 9) break;
    v = static_cast<U>(v * U(10) + static_cast<U>(d));
  }
  if (v > limit) return {from, Fast::Failed};
  if (p == stop) {
    for (; p != end; ++p) {
      const unsigned d = static_cast<unsigned>(*p) - '0';
      if (d > 9) break;
      if (__builtin_mul_overflow(v, U(10), &v) || __builtin_add_overflow(v, U(d), &v) ||
          v > limit) {
        return {from, Fast::Failed};
      }
    }
  }
  if (p == end) return {from, Fast::Unknown};
  if (p == digits) return {from, Fast::Failed};
  out = static_cast<T>(Signed && negative ? static_cast<U>(U(0) - v) : v);
  return {p, Fast::Done};
}

}  // namespace Pellam::Parse::detail

#pragma GCC visibility pop
