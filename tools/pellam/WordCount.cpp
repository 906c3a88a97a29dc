#include "WordCount.hpp"

#include <cstring>

namespace PellamTool {

namespace {

constexpr bool isSeparator(std::uint8_t c) {
  return c == 32 || static_cast<std::uint8_t>(c - 9) < 5;
}

// Sixteen bytes at a time with the compilers' portable vector types (SSE2 on
// x86-64, NEON on ARM, plain code elsewhere): a word starts where a
// separator is followed by a non-separator, so the count is a sum of masks
// over the bytes and their predecessors, with no branch per byte.
using Bytes16 = std::uint8_t __attribute__((vector_size(16)));

Bytes16 load(const std::uint8_t* p) {
  Bytes16 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

Bytes16 separatorMask(Bytes16 v) {  // 0xFF where the byte is a separator
  return reinterpret_cast<Bytes16>((v == 32) | ((v - 9) < 5));
}

std::int64_t sumLanes(Bytes16 v) {
  std::int64_t sum = 0;
  for (int i = 0; i < 16; ++i) sum += v[i];
  return sum;
}

}  // namespace

void WordCounter::add(const std::uint8_t* p, std::size_t n) {
  if (n == 0) return;
  std::int64_t words = afterSeparator_ && !isSeparator(p[0]);
  std::int64_t lines = p[0] == '\n';
  std::size_t i = 1;
  // Each lane counts at most one per step, so 255 steps fit in a byte.
  while (i + 16 <= n) {
    Bytes16 starts{}, feeds{};
    for (int step = 0; step < 255 && i + 16 <= n; ++step, i += 16) {
      Bytes16 here = load(p + i);
      Bytes16 before = load(p + i - 1);
      starts -= reinterpret_cast<Bytes16>(separatorMask(before) & ~separatorMask(here));
      feeds -= reinterpret_cast<Bytes16>(here == '\n');
    }
    words += sumLanes(starts);
    lines += sumLanes(feeds);
  }
  for (; i < n; ++i) {
    words += isSeparator(p[i - 1]) && !isSeparator(p[i]);
    lines += p[i] == '\n';
  }
  afterSeparator_ = isSeparator(p[n - 1]);
  words_ += words;
  lines_ += lines;
}

}  // namespace PellamTool
