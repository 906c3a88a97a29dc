#include "WordCount.hpp"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace PellamTool {

namespace {

constexpr bool isSeparator(std::uint8_t c) {
  return c == 32 || static_cast<std::uint8_t>(c - 9) < 5;
}

constexpr bool isWordByte(std::uint8_t c) { return static_cast<std::uint8_t>(c - 33) < 94; }

// Sixteen bytes at a time with the compilers' portable vector types (SSE2 on
// x86-64, NEON on ARM, plain code elsewhere), with no branch per byte. For
// each lane, `after` is the state once that byte is read (0xFF: after a
// separator); a word starts at a word byte whose predecessor's `after` is
// 0xFF. In a block with no byte of the third kind `after` is the separator
// mask itself; otherwise a lane of the third kind takes the state of the
// lane before it, which is found for all lanes in four doubling steps; the
// lanes with no known lane before them take the carried state.
using Bytes16 = std::uint8_t __attribute__((vector_size(16)));

Bytes16 load(const std::uint8_t* p) {
  Bytes16 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

Bytes16 separatorMask(Bytes16 v) {  // 0xFF where the byte is a separator
  return reinterpret_cast<Bytes16>((v == 32) | ((v - 9) < 5));
}

Bytes16 wordByteMask(Bytes16 v) {  // 0xFF where the byte is 33-126
  return reinterpret_cast<Bytes16>((v - 33) < 94);
}

bool anyLane(Bytes16 v) {
  std::uint64_t halves[2];
  std::memcpy(halves, &v, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}

// v moved up by K lanes, the K lanes below taking the top K lanes of
// `below`: a byte shift across the pair where SSE2 has one, a shuffle
// (which compilers may build lane by lane) elsewhere.
template <int K>
Bytes16 shiftUp(Bytes16 v, Bytes16 below) {
#if defined(__SSE2__)
  const auto a = reinterpret_cast<__m128i>(v);
  const auto b = reinterpret_cast<__m128i>(below);
  return reinterpret_cast<Bytes16>(_mm_or_si128(_mm_slli_si128(a, K), _mm_srli_si128(b, 16 - K)));
#else
#define PELLAM_LANE(j) ((j) >= K ? (j)-K : 32 - K + (j))
  return __builtin_shufflevector(v, below, PELLAM_LANE(0), PELLAM_LANE(1), PELLAM_LANE(2),
                                 PELLAM_LANE(3), PELLAM_LANE(4), PELLAM_LANE(5), PELLAM_LANE(6),
                                 PELLAM_LANE(7), PELLAM_LANE(8), PELLAM_LANE(9), PELLAM_LANE(10),
                                 PELLAM_LANE(11), PELLAM_LANE(12), PELLAM_LANE(13), PELLAM_LANE(14),
                                 PELLAM_LANE(15));
#undef PELLAM_LANE
#endif
}

// One doubling step: a lane whose state is not known yet takes that of the
// lane K below it; the lanes below the block are known, all of them the
// carried state (`carry` holds it in every lane).
template <int K>
void spread(Bytes16& state, Bytes16& known, Bytes16 carry) {
  const Bytes16 ones = ~Bytes16{};
  state = (known & state) | (~known & shiftUp<K>(state, carry));
  known |= shiftUp<K>(known, ones);
}

std::int64_t sumLanes(Bytes16 v) {
  std::int64_t sum = 0;
  for (int i = 0; i < 16; ++i) sum += v[i];
  return sum;
}

}  // namespace

void WordCounter::add(const std::uint8_t* p, std::size_t n) {
  std::int64_t words = 0, lines = 0;
  // Lane 15 of `carried` is the state before the next block.
  Bytes16 carried = afterSeparator_ ? ~Bytes16{} : Bytes16{};
  std::size_t i = 0;
  // Each lane counts at most one per step, so 255 steps fit in a byte.
  while (i + 16 <= n) {
    Bytes16 starts{}, feeds{};
    for (int step = 0; step < 255 && i + 16 <= n; ++step, i += 16) {
      const Bytes16 here = load(p + i);
      const Bytes16 wordBytes = wordByteMask(here);
      Bytes16 after = separatorMask(here);
      Bytes16 known = after | wordBytes;
      if (anyLane(~known)) {
        const Bytes16 carry = carried[15] != 0 ? ~Bytes16{} : Bytes16{};
        spread<1>(after, known, carry);
        spread<2>(after, known, carry);
        spread<4>(after, known, carry);
        spread<8>(after, known, carry);
        after = (known & after) | (~known & carry);  // none known before them
      }
      starts -= shiftUp<1>(after, carried) & wordBytes;
      feeds -= reinterpret_cast<Bytes16>(here == '\n');
      carried = after;
    }
    words += sumLanes(starts);
    lines += sumLanes(feeds);
  }
  bool afterSeparator = carried[15] != 0;
  for (; i < n; ++i) {
    const std::uint8_t c = p[i];
    const bool word = isWordByte(c);
    words += word && afterSeparator;
    lines += c == '\n';
    afterSeparator = isSeparator(c) || (afterSeparator && !word);
  }
  afterSeparator_ = afterSeparator;
  words_ += words;
  lines_ += lines;
}

}  // namespace PellamTool
