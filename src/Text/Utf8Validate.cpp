// The portable UTF-8 validators and the choice between implementations.
//
// The DFA is the shift-based kind: a state is a bit offset (a multiple of 6)
// into a 64-bit row chosen by the input byte, and the next state is the six
// bits found there. One load (independent of the state) and one shift per
// byte, no branches, so text with many multi-byte characters costs no
// mispredictions. The error state is offset 0, whose six bits are 0 in every
// row, so an error sticks and is checked once per block.
#include <pellam/Text/detail/Utf8Validate.hpp>

#include "Utf8Step.hpp"

#include <array>
#include <cstring>

namespace Pellam::detail {
namespace {

enum : unsigned {
  kErr = 0,
  kAccept = 6,
  kTail1 = 12,  // one continuation byte still wanted
  kTail2 = 18,
  kTail3 = 24,
  kAfterE0 = 30,  // wants A0..BF, then one
  kAfterED = 36,  // wants 80..9F, then one
  kAfterF0 = 42,  // wants 90..BF, then two
  kAfterF4 = 48,  // wants 80..8F, then two
};

constexpr std::uint64_t edge(unsigned from, unsigned to) { return std::uint64_t{to} << from; }

constexpr std::array<std::uint64_t, 256> makeDfaTable() {
  std::array<std::uint64_t, 256> t{};
  for (unsigned b = 0; b < 256; ++b) {
    std::uint64_t r = 0;
    if (b < 0x80) {
      r = edge(kAccept, kAccept);
    } else if (b < 0xC0) {
      r = edge(kTail1, kAccept) | edge(kTail2, kTail1) | edge(kTail3, kTail2);
      if (b < 0xA0) r |= edge(kAfterED, kTail1);
      if (b >= 0xA0) r |= edge(kAfterE0, kTail1);
      if (b >= 0x90) r |= edge(kAfterF0, kTail2);
      if (b < 0x90) r |= edge(kAfterF4, kTail2);
    } else if (b >= 0xC2 && b < 0xE0) {
      r = edge(kAccept, kTail1);
    } else if (b == 0xE0) {
      r = edge(kAccept, kAfterE0);
    } else if (b == 0xED) {
      r = edge(kAccept, kAfterED);
    } else if (b > 0xE0 && b < 0xF0) {
      r = edge(kAccept, kTail2);
    } else if (b == 0xF0) {
      r = edge(kAccept, kAfterF0);
    } else if (b > 0xF0 && b < 0xF4) {
      r = edge(kAccept, kTail3);
    } else if (b == 0xF4) {
      r = edge(kAccept, kAfterF4);
    }
    t[b] = r;
  }
  return t;
}

constexpr std::array<std::uint64_t, 256> kDfa = makeDfaTable();

inline bool ascii16(const unsigned char* p) noexcept {
  std::uint64_t a, b;
  std::memcpy(&a, p, 8);
  std::memcpy(&b, p + 8, 8);
  return ((a | b) & 0x8080808080808080ull) == 0;
}

}  // namespace

std::size_t utf8ValidPrefixScalar(const unsigned char* p, std::size_t n) noexcept {
  return utf8ScalarFrom(p, 0, n);
}

std::size_t utf8ValidPrefixDfa(const unsigned char* p, std::size_t n) noexcept {
  constexpr std::size_t kBlock = 64;
  std::uint64_t s = kAccept;
  std::size_t blockStart = 0;
  for (; blockStart + kBlock <= n; blockStart += kBlock) {
    const unsigned char* q = p + blockStart;
    for (std::size_t i = 0; i < kBlock; i += 16) {
      if ((s & 63) == kAccept && ascii16(q + i)) continue;
      for (std::size_t k = 0; k < 16; ++k) s = kDfa[q[i + k]] >> (s & 63);
    }
    if ((s & 63) == kErr) return utf8ScalarFrom(p, utf8BackToStart(p, blockStart), n);
  }
  for (std::size_t i = blockStart; i < n; ++i) s = kDfa[p[i]] >> (s & 63);
  if ((s & 63) != kAccept) return utf8ScalarFrom(p, utf8BackToStart(p, blockStart), n);
  return n;
}

namespace {

using Validator = std::size_t (*)(const unsigned char*, std::size_t) noexcept;

Validator chooseValidator() noexcept {
  return utf8HasAvx2() ? &utf8ValidPrefixAvx2 : &utf8ValidPrefixDfa;
}

}  // namespace

std::size_t utf8ValidPrefix(const unsigned char* p, std::size_t n) noexcept {
  static const Validator validator = chooseValidator();
  return validator(p, n);
}

}  // namespace Pellam::detail
