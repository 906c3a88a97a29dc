// One step of the reference UTF-8 decoder: the sequence starting at p[0].
//
// Well-formed sequences (the only ones accepted):
//   00..7F
//   C2..DF 80..BF
//   E0     A0..BF 80..BF        E1..EC 80..BF 80..BF
//   ED     80..9F 80..BF        EE..EF 80..BF 80..BF
//   F0     90..BF 80..BF 80..BF F1..F3 80..BF 80..BF 80..BF
//   F4     80..8F 80..BF 80..BF
// Anything else is ill-formed. The step then reports the maximal subpart: the
// start byte plus the continuation bytes that still fitted the table (so
// "E2 82 41" gives one error of two bytes, then 'A'), or the single byte when
// it cannot start a sequence or its second byte is already out of range.
#pragma once

#include <pellam/Text/Utf8Error.hpp>

#include <cstddef>
#include <cstdint>

namespace Pellam::detail {

struct Utf8Step {
  char32_t codePoint;  // when ok
  int length;          // bytes consumed: the sequence, or the ill-formed subpart
  bool ok;
  Utf8Error error;  // when !ok
};

// n >= 1 bytes available at p.
inline Utf8Step utf8Step(const unsigned char* p, std::size_t n) noexcept {
  unsigned b = p[0];
  if (b < 0x80) return {b, 1, true, {}};
  if (b < 0xC0) return {0, 1, false, Utf8Error::UnexpectedContinuation};
  if (b < 0xC2) return {0, 1, false, Utf8Error::Overlong};
  if (b >= 0xF8) return {0, 1, false, Utf8Error::InvalidByte};
  if (b >= 0xF5) return {0, 1, false, Utf8Error::TooLarge};
  int need;
  char32_t cp;
  unsigned lo = 0x80, hi = 0xBF;
  Utf8Error secondByteError = Utf8Error::InterruptedSequence;
  if (b < 0xE0) {
    need = 1;
    cp = b & 0x1Fu;
  } else if (b < 0xF0) {
    need = 2;
    cp = b & 0x0Fu;
    if (b == 0xE0) lo = 0xA0, secondByteError = Utf8Error::Overlong;
    if (b == 0xED) hi = 0x9F, secondByteError = Utf8Error::Surrogate;
  } else {
    need = 3;
    cp = b & 0x07u;
    if (b == 0xF0) lo = 0x90, secondByteError = Utf8Error::Overlong;
    if (b == 0xF4) hi = 0x8F, secondByteError = Utf8Error::TooLarge;
  }
  for (int k = 1; k <= need; ++k) {
    if (static_cast<std::size_t>(k) >= n) return {0, k, false, Utf8Error::IncompleteSequence};
    unsigned c = p[k];
    if (c < lo || c > hi) {
      bool continuation = (c & 0xC0u) == 0x80u;
      if (k == 1 && continuation) return {0, 1, false, secondByteError};
      return {0, k, false, Utf8Error::InterruptedSequence};
    }
    cp = cp << 6 | (c & 0x3Fu);
    lo = 0x80;
    hi = 0xBF;
  }
  return {cp, need + 1, true, {}};
}

// From a position all of whose predecessors are known to be valid, decode
// until the first ill-formed subpart; returns its offset, or n.
inline std::size_t utf8ScalarFrom(const unsigned char* p, std::size_t i, std::size_t n) noexcept {
  while (i < n) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    Utf8Step s = utf8Step(p + i, n - i);
    if (!s.ok) return i;
    i += static_cast<std::size_t>(s.length);
  }
  return n;
}

// The start of the character that holds byte `at - 1`, given that every
// character before `at` was checked to be complete or straddling `at`. At
// most three bytes back; `at` itself when at == 0.
inline std::size_t utf8BackToStart(const unsigned char* p, std::size_t at) noexcept {
  if (at == 0) return 0;
  std::size_t j = at - 1;
  while (j > 0 && at - j < 4 && (p[j] & 0xC0u) == 0x80u) --j;
  return j;
}

}  // namespace Pellam::detail
