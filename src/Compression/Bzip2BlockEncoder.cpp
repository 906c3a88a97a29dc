// The bzip2 block encoder: run-length coding, the rotations sorted from a
// suffix array, move-to-front and zero runs, Huffman tables fitted to the
// block by a few rounds of choosing a table for each group of 50 symbols
// and rebuilding every table from the symbols it was chosen for, and the
// block's bits.
//
// The rotations and the suffixes of a block sort alike but where one
// suffix is a prefix of another: the suffix then sorts first, while the
// rotation goes on with the block's start and may sort either way. Only a
// suffix that occurs again earlier in the block can be such a prefix, and
// when suffix j occurs earlier so does every shorter one: the suffixes that
// may be out of place are the last K, for the longest suffix that occurs
// earlier (K is its length). Each of them is taken out of the order and put
// back where a cyclic comparison says; in text K is a few bytes. Text that
// is copied twice into a block makes K large when the block ends as it
// begins: such a block is first turned to start elsewhere (every rotation
// of a block has the same sorted rotations), where the string sorted ends
// in bytes found once. A block whose K stays large (one byte over and over,
// a short period) is left to libbz2, whose sort is made for such data.
#include "Bzip2BlockEncoder.hpp"

#include <divsufsort.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>  // memmem too
#include <memory>
#include <numeric>
#include <vector>

#include "Bzip2Bits.hpp"

namespace Pellam::Compression::detail {

namespace {

constexpr int kGroupSize = 50;
constexpr int kMaxCodeLength = 17;  // what encoders keep to; decoders take up to 20
constexpr int kMaxTables = 6;
constexpr int kMaxAlphabet = 258;  // RUNA, RUNB, 255 move-to-front values, end of block
constexpr int kRounds = 4;         // of choosing tables and rebuilding them

// The longest recurring tail tried before the block is left to libbz2.
constexpr std::int32_t kMaxTail = 4096;

// Working memory of a block: each piece grows to the largest block seen and
// is used again for the next, so that a worker does not fault in several MB
// afresh for each block.
template <class T>
class Kept {
 public:
  T* get(std::size_t n) {
    if (n > size_) {
      data_.reset(new T[n]);
      size_ = n;
    }
    return data_.get();
  }

 private:
  std::unique_ptr<T[]> data_;
  std::size_t size_ = 0;
};

struct Bzip2EncoderMemory {
  Kept<unsigned char> block;  // the run-length-coded block
  // One after the other: the block with its start again (to choose where
  // to turn it), the block turned, and the last column of the sort.
  Kept<unsigned char> spare;
  Kept<unsigned char> bits;  // the coded block
  Kept<std::int32_t> sa;
  Kept<std::uint16_t> symbols;
};

Bzip2EncoderMemory& threadMemory() {
  thread_local Bzip2EncoderMemory memory;
  return memory;
}

// ---- rotations ----------------------------------------------------------------

struct TooLong {};

// Compares rotations of s cyclically, within a budget of bytes compared
// (more throws TooLong: the block is too repetitive for this sort).
class RotationOrder {
 public:
  RotationOrder(const unsigned char* s, std::int32_t n, std::int64_t budget)
      : s_(s), n_(n), budget_(budget) {}

  // Negative, zero or positive as rotation a sorts before, with or after b.
  int compare(std::int32_t a, std::int32_t b) {
    std::int64_t left = n_;
    while (left > 0 && a != b) {
      const std::int64_t len = std::min<std::int64_t>({n_ - a, n_ - b, left});
      const int c = std::memcmp(s_ + a, s_ + b, static_cast<std::size_t>(len));
      if (c != 0) return c;
      budget_ -= len + 16;
      if (budget_ < 0) throw TooLong{};
      left -= len;
      a = static_cast<std::int32_t>((a + len) % n_);
      b = static_cast<std::int32_t>((b + len) % n_);
    }
    return 0;
  }

 private:
  const unsigned char* s_;
  std::int32_t n_;
  std::int64_t budget_;
};

// K: how many of the last suffixes occur again earlier in s, or -1 when
// more than kMaxTail do. Suffix j occurs earlier exactly when the suffix
// right after it in the suffix order begins with it (all that begin with it
// follow it at once) and starts before it.
std::int32_t recurringTail(const unsigned char* s, std::int32_t n, const std::int32_t* sa) {
  std::vector<std::int32_t> rank;
  for (std::int32_t span = 64;; span *= 8) {
    span = std::min(span, n);
    const std::int32_t first = n - span;
    rank.assign(static_cast<std::size_t>(span), 0);
    for (std::int32_t r = 0; r < n; ++r) {
      if (sa[r] >= first) rank[static_cast<std::size_t>(sa[r] - first)] = r;
    }
    for (std::int32_t j = n - 1; j >= first; --j) {
      const std::int32_t r = rank[static_cast<std::size_t>(j - first)];
      const bool recurs = r + 1 < n && sa[r + 1] < j &&
                          std::memcmp(s + sa[r + 1], s + j, static_cast<std::size_t>(n - j)) == 0;
      // Suffix 0 never recurs, so this returns by j == 0 at the latest.
      if (!recurs) return n - 1 - j;
    }
    if (span >= kMaxTail) return -1;
  }
}

// Puts the last k suffixes back into sa in the order of their rotations.
void placeTail(const unsigned char* s, std::int32_t n, std::int32_t* sa, std::int32_t k) {
  const std::int32_t first = n - k;
  std::int32_t m = 0;
  for (std::int32_t r = 0; r < n; ++r) {
    if (sa[r] < first) sa[m++] = sa[r];
  }
  RotationOrder order(s, n, std::int64_t{16} * n + (1 << 20));
  struct Placed {
    std::int32_t before;  // how many of the others sort before it
    std::int32_t start;
  };
  std::vector<Placed> tail;
  tail.reserve(static_cast<std::size_t>(k));
  for (std::int32_t j = first; j < n; ++j) {
    std::int32_t lo = 0, hi = m;
    while (lo < hi) {
      const std::int32_t mid = lo + (hi - lo) / 2;
      if (order.compare(sa[mid], j) < 0) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    tail.push_back({lo, j});
  }
  std::sort(tail.begin(), tail.end(), [&](const Placed& a, const Placed& b) {
    if (a.before != b.before) return a.before < b.before;
    return order.compare(a.start, b.start) < 0;
  });
  // Merged from the back, in place.
  std::int32_t i = m - 1, w = n - 1;
  for (auto t = static_cast<std::int32_t>(k) - 1; t >= 0;) {
    if (i >= tail[static_cast<std::size_t>(t)].before) {
      sa[w--] = sa[i--];
    } else {
      sa[w--] = tail[static_cast<std::size_t>(t--)].start;
    }
  }
}

// Where to begin the string whose suffixes are sorted: any rotation of the
// block has the same sorted rotations, so the block may be turned to start
// at `cut` (0 keeps it as it is) so that the string ends in bytes found
// nowhere else in the block, even across its end; then no suffix longer
// than those bytes recurs. A block that ends as it begins (text copied
// twice) is turned to end in its middle.
std::int32_t cutForSort(const unsigned char* s, std::int32_t n, Bzip2EncoderMemory& memory) {
  constexpr std::int32_t kWindow = 64;
  if (n < 16 * kWindow) return 0;
  // The block and its first bytes again, for matches across its end.
  unsigned char* const around =
      memory.spare.get(static_cast<std::size_t>(n) + std::size_t{kWindow});
  std::memcpy(around, s, static_cast<std::size_t>(n));
  std::memcpy(around + n, s, static_cast<std::size_t>(kWindow));
  const unsigned char* const begin = around;
  auto onlyOnce = [&](std::int32_t end) {
    const unsigned char* needle = begin + (end - kWindow);
    // A match begins at one of the n starts; the window's own is at end - kWindow.
    const std::size_t span = static_cast<std::size_t>(n) - 1 + std::size_t{kWindow};
    const void* first = memmem(begin, span, needle, kWindow);
    if (first != needle) return false;
    const auto* next = static_cast<const unsigned char*>(first) + 1;
    return memmem(next, span - static_cast<std::size_t>(next - begin), needle, kWindow) == nullptr;
  };
  if (onlyOnce(n)) return 0;
  // Halves, then quarters, eighths and sixteenths not tried yet.
  for (int step = 8; step > 0; step /= 2) {
    for (int at = step; at < 16; at += 2 * step) {
      const auto end = static_cast<std::int32_t>(std::int64_t{n} * at / 16);
      if (onlyOnce(end)) return end;
    }
  }
  // Every window tried recurs: the sort may still find few suffixes out of
  // place, or give up.
  return 0;
}

// ---- Huffman codes ----------------------------------------------------------------

// Code lengths of at most kMaxCodeLength for the m >= 2 symbols of these
// counts; a symbol that never occurs still gets a code (the tables give one
// to every symbol). Codes too long for the limit are shortened by halving
// the counts and building again, which keeps the order of the counts.
void codeLengths(const std::uint32_t* counts, int symbols, std::uint8_t* lengths) {
  const auto m = static_cast<std::size_t>(std::clamp(symbols, 2, kMaxAlphabet));
  std::array<std::uint32_t, kMaxAlphabet> weight{};
  for (std::size_t i = 0; i < m; ++i) weight[i] = std::max(counts[i], 1u);
  std::array<std::size_t, kMaxAlphabet> byWeight{};
  std::array<std::uint64_t, 2 * kMaxAlphabet> nodeWeight{};
  std::array<std::size_t, 2 * kMaxAlphabet> parent{};
  std::array<std::uint8_t, 2 * kMaxAlphabet> depth{};
  for (;;) {
    std::iota(byWeight.begin(), byWeight.begin() + static_cast<std::ptrdiff_t>(m), std::size_t{0});
    std::sort(byWeight.begin(), byWeight.begin() + static_cast<std::ptrdiff_t>(m),
              [&](std::size_t a, std::size_t b) { return weight[a] < weight[b]; });
    // Two queues: the leaves by weight (nodes 0..m-1) and the inner nodes
    // as they are made (m..2m-2), which come out by weight too.
    for (std::size_t i = 0; i < m; ++i) nodeWeight[i] = weight[byWeight[i]];
    std::size_t leaf = 0, inner = m, made = m;
    auto lightest = [&] {
      if (leaf < m && (inner == made || nodeWeight[leaf] <= nodeWeight[inner])) return leaf++;
      return inner++;
    };
    for (; made < 2 * m - 1; ++made) {
      const std::size_t a = lightest();
      const std::size_t b = lightest();
      nodeWeight[made] = nodeWeight[a] + nodeWeight[b];
      parent[a] = made;
      parent[b] = made;
    }
    // Parents come after their children: depths from the root down.
    const std::size_t root = 2 * m - 2;
    depth[root] = 0;
    int longest = 0;
    for (std::size_t i = root; i-- > 0;) {
      depth[i] = static_cast<std::uint8_t>(depth[parent[i]] + 1);
      if (i < m) longest = std::max<int>(longest, depth[i]);
    }
    if (longest <= kMaxCodeLength) {
      for (std::size_t i = 0; i < m; ++i) lengths[byWeight[i]] = depth[i];
      return;
    }
    for (std::size_t i = 0; i < m; ++i) weight[i] = weight[i] / 2 + 1;
  }
}

// ---- bits ---------------------------------------------------------------------

// Writes bits, the first highest, into memory the caller has made big
// enough, 32 bits at a time.
class BitSink {
 public:
  explicit BitSink(unsigned char* out) : out_(out), start_(out) {}

  // Appends the low n bits of v (n <= 32, v < 2^n).
  void put(std::uint32_t v, int n) {
    acc_ = (acc_ << n) | v;
    pending_ += n;
    if (pending_ >= 32) {
      pending_ -= 32;
      const auto word = static_cast<std::uint32_t>(acc_ >> pending_);
      const unsigned char bytes[4] = {
          static_cast<unsigned char>(word >> 24), static_cast<unsigned char>(word >> 16),
          static_cast<unsigned char>(word >> 8), static_cast<unsigned char>(word)};
      std::memcpy(out_, bytes, 4);
      out_ += 4;
    }
  }

  // Writes out the bits still pending (the last byte padded with zeros);
  // returns how many bits were put in all.
  std::uint64_t finish() {
    const auto bits =
        static_cast<std::uint64_t>(out_ - start_) * 8 + static_cast<unsigned>(pending_);
    while (pending_ > 0) {
      const int take = std::min(pending_, 8);
      pending_ -= take;
      *out_++ = static_cast<unsigned char>(((acc_ >> pending_) << (8 - take)) & 0xff);
    }
    return bits;
  }

 private:
  unsigned char* out_;
  unsigned char* start_;
  std::uint64_t acc_ = 0;  // its low pending_ bits are not written yet
  int pending_ = 0;
};

// ---- the block ------------------------------------------------------------------

// The run-length coding in front of the sort: a run of 4 to 255 equal bytes
// becomes four of them and a count of the rest. Returns the coded size, or
// -1 when it would pass `limit` (out has room for limit + 8 bytes).
std::int32_t runLengthCode(const unsigned char* in, std::int64_t n, unsigned char* out,
                           std::int32_t limit) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
  std::int32_t o = 0;
  for (std::int64_t i = 0; i < n;) {
    if (o > limit) return -1;
    // The bytes up to the first that equals the one after it stand alone:
    // eight at a time, the first equal neighbours found as the first zero
    // byte of the word and the word one byte on xored.
    if (i + 9 <= n) {
      std::uint64_t x = 0, y = 0;
      std::memcpy(&x, in + i, 8);
      std::memcpy(&y, in + i + 1, 8);
      const std::uint64_t d = x ^ y;
      const std::uint64_t zero = (d - kOnes) & ~d & kHighs;
      const int alone = zero == 0 ? 8 : std::countr_zero(zero) / 8;
      if (alone > 0) {
        std::memcpy(out + o, in + i, 8);
        o += alone;
        i += alone;
        continue;
      }
    }
    const unsigned char c = in[i];
    std::int64_t j = i + 1;
    while (j < n && in[j] == c && j - i < 255) ++j;
    const std::int64_t run = j - i;
    if (run < 4) {
      for (std::int64_t r = 0; r < run; ++r) out[o++] = c;
    } else {
      std::memset(out + o, c, 4);
      out[o + 4] = static_cast<unsigned char>(run - 4);
      o += 5;
    }
    i = j;
  }
  return o > limit ? -1 : o;
}

// The symbols of a block: move-to-front values with zero runs, and what the
// tables are built from.
struct Symbols {
  const std::uint16_t* values = nullptr;
  std::size_t size = 0;
  std::array<std::uint32_t, kMaxAlphabet> counts{};
  int alphabet = 0;  // the used bytes plus RUNA, RUNB and the end of block
};

void appendZeroRun(Symbols& out, std::uint16_t*& p, std::uint32_t run) {
  // run >= 1 in bijective base 2: RUNA is a digit 1, RUNB a digit 2.
  --run;
  for (;;) {
    const std::uint16_t sym = run & 1;
    *p++ = sym;
    ++out.counts[sym];
    if (run < 2) break;
    run = (run - 2) >> 1;
  }
}

#if defined(__SSE2__)
const __m128i kPlaces = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
#endif

Symbols moveToFront(const unsigned char* s, std::int32_t n, const std::int32_t* sa,
                    const std::array<bool, 256>& used, Bzip2EncoderMemory& memory) {
  Symbols out;
  std::array<unsigned char, 256> rank{};  // each used byte's place among the used
  alignas(16) std::array<unsigned char, 256> front{};
  int inUse = 0;
  for (int c = 0; c < 256; ++c) {
    if (used[static_cast<std::size_t>(c)]) {
      rank[static_cast<std::size_t>(c)] = static_cast<unsigned char>(inUse);
      front[static_cast<std::size_t>(inUse)] = static_cast<unsigned char>(inUse);
      ++inUse;
    }
  }
  out.alphabet = inUse + 2;
  // The last column first, on its own: its reads are all over the block,
  // and without the move-to-front between them many are under way at once.
  unsigned char* const last = memory.spare.get(static_cast<std::size_t>(n));
  for (std::int32_t r = 0; r < n; ++r) {
    const std::int32_t at = sa[r];
    last[static_cast<std::size_t>(r)] = rank[s[at == 0 ? n - 1 : at - 1]];
  }
  std::uint16_t* const values = memory.symbols.get(static_cast<std::size_t>(n) + 1);
  std::uint16_t* p = values;
  std::uint32_t zeros = 0;
  for (std::int32_t r = 0; r < n; ++r) {
    const unsigned char c = last[static_cast<std::size_t>(r)];
    if (front[0] == c) {
      ++zeros;
      continue;
    }
    if (zeros > 0) {
      appendZeroRun(out, p, zeros);
      zeros = 0;
    }
    std::size_t k = 0;
#if defined(__SSE2__)
    // Most bytes are found among the first 16: found, and those before
    // moved one on, in a few instructions without a loop (the bytes after
    // the used ones are zero and come after the byte wanted).
    const __m128i head = _mm_load_si128(reinterpret_cast<const __m128i*>(front.data()));
    const auto found = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(head, _mm_set1_epi8(static_cast<char>(c)))));
    if (found != 0) {
      k = static_cast<std::size_t>(std::countr_zero(found));
      const __m128i moved = _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(k + 1)), kPlaces);
      const __m128i next = _mm_or_si128(_mm_and_si128(moved, _mm_slli_si128(head, 1)),
                                        _mm_andnot_si128(moved, head));
      _mm_store_si128(reinterpret_cast<__m128i*>(front.data()), next);
      front[0] = c;
    }
#endif
    if (k == 0) {
      unsigned char carry = front[0];
      do {
        ++k;
        std::swap(carry, front[k]);
      } while (carry != c);
      front[0] = c;
    }
    const auto sym = static_cast<std::uint16_t>(k + 1);
    *p++ = sym;
    ++out.counts[sym];
  }
  if (zeros > 0) appendZeroRun(out, p, zeros);
  const auto eob = static_cast<std::uint16_t>(inUse + 1);
  *p++ = eob;
  ++out.counts[eob];
  out.values = values;
  out.size = static_cast<std::size_t>(p - values);
  return out;
}

struct Tables {
  int count = 0;
  std::array<std::array<std::uint8_t, kMaxAlphabet>, kMaxTables> lengths{};
  std::vector<std::uint8_t> selectors;  // a table for each group of 50 symbols
};

int tableCount(std::size_t symbols) {
  if (symbols < 200) return 2;
  if (symbols < 600) return 3;
  if (symbols < 1200) return 4;
  if (symbols < 2400) return 5;
  return 6;
}

// Fits the tables to the block: they start as a cut of the alphabet into
// ranges of about equal counts (a table is cheap on its own range), then
// each round gives each group the table that codes it shortest and builds
// every table anew from the groups it was given.
Tables fitTables(const Symbols& sym) {
  Tables t;
  const std::size_t total = sym.size;
  const int alphabet = sym.alphabet;
  t.count = tableCount(total);
  {
    std::size_t left = total;
    int from = 0;
    for (int part = t.count; part > 0; --part) {
      const std::size_t want = left / static_cast<std::size_t>(part);
      std::size_t got = 0;
      int to = from;
      while (to < alphabet && (got < want || to == from) && (alphabet - to) > part - 1) {
        got += sym.counts[static_cast<std::size_t>(to)];
        ++to;
      }
      if (part == 1) to = alphabet;
      auto& len = t.lengths[static_cast<std::size_t>(part - 1)];
      for (int v = 0; v < alphabet; ++v)
        len[static_cast<std::size_t>(v)] = v >= from && v < to ? 0 : 15;
      left -= std::min(left, got);
      from = to;
    }
  }
  const std::size_t groups = (total + kGroupSize - 1) / kGroupSize;
  t.selectors.assign(groups, 0);
  // The lengths of all tables of a symbol side by side, ten bits each: a
  // group's cost under every table is one sum (50 * 17 < 1024).
  std::array<std::uint64_t, kMaxAlphabet> packed{};
  std::array<std::array<std::uint32_t, kMaxAlphabet>, 2 * kMaxTables> counts{};
  const std::uint16_t* v = sym.values;
  for (int round = 0; round < kRounds; ++round) {
    for (int s = 0; s < alphabet; ++s) {
      std::uint64_t p = 0;
      for (int k = 0; k < t.count; ++k) {
        p |= std::uint64_t{t.lengths[static_cast<std::size_t>(k)][static_cast<std::size_t>(s)]}
             << (10 * k);
      }
      packed[static_cast<std::size_t>(s)] = p;
    }
    for (auto& c : counts) c.fill(0);
    for (std::size_t g = 0; g < groups; ++g) {
      const std::size_t from = g * kGroupSize, to = std::min(total, from + kGroupSize);
      std::uint64_t cost = 0;
      for (std::size_t i = from; i < to; ++i) cost += packed[v[i]];
      int best = 0;
      std::uint64_t bestCost = cost & 1023;
      for (int k = 1; k < t.count; ++k) {
        const std::uint64_t c = (cost >> (10 * k)) & 1023;
        if (c < bestCost) {
          bestCost = c;
          best = k;
        }
      }
      t.selectors[g] = static_cast<std::uint8_t>(best);
      // Two counts a table, for the even and the odd places, so that a
      // symbol that repeats does not wait on its own count.
      auto& even = counts[2 * static_cast<std::size_t>(best)];
      auto& odd = counts[2 * static_cast<std::size_t>(best) + 1];
      std::size_t i = from;
      for (; i + 1 < to; i += 2) {
        ++even[v[i]];
        ++odd[v[i + 1]];
      }
      if (i < to) ++even[v[i]];
    }
    for (std::size_t k = 0; k < static_cast<std::size_t>(t.count); ++k) {
      for (std::size_t s = 0; s < static_cast<std::size_t>(alphabet); ++s) {
        counts[2 * k][s] += counts[2 * k + 1][s];
      }
      codeLengths(counts[2 * k].data(), alphabet, t.lengths[k].data());
    }
  }
  return t;
}

// Canonical codes: by length, and by symbol within a length, as the
// decoder rebuilds them. Each entry is the code shifted left by 5 and its
// length.
void assignCodes(const std::uint8_t* lengths, int alphabet, std::uint32_t* codes) {
  std::uint32_t code = 0;
  for (int len = 1; len <= kMaxCodeLength; ++len) {
    for (int s = 0; s < alphabet; ++s) {
      if (lengths[s] == len) codes[s] = (code++ << 5) | static_cast<std::uint32_t>(len);
    }
    code <<= 1;
  }
}

}  // namespace

namespace {

bool sortRotations(const unsigned char* s, std::int32_t n, std::int32_t* sa, std::int32_t& origin,
                   Bzip2EncoderMemory& memory) {
  if (n < 1) return false;
  const std::int32_t cut = cutForSort(s, n, memory);
  // The rotations of s are those of s[cut..n) s[0..cut): sorted there, each
  // start moves back by cut.
  const unsigned char* u = s;
  if (cut != 0) {
    unsigned char* const turned = memory.spare.get(static_cast<std::size_t>(n));
    std::memcpy(turned, s + cut, static_cast<std::size_t>(n - cut));
    std::memcpy(turned + (n - cut), s, static_cast<std::size_t>(cut));
    u = turned;
  }
  if (divsufsort(u, sa, n) != 0) return false;
  const std::int32_t k = recurringTail(u, n, sa);
  if (k < 0) return false;
  if (k > 0) {
    try {
      placeTail(u, n, sa, k);
    } catch (const TooLong&) {
      return false;
    }
  }
  if (cut != 0) {
    for (std::int32_t r = 0; r < n; ++r) {
      const std::int32_t at = sa[r] + cut;
      sa[r] = at >= n ? at - n : at;
    }
  }
  origin = static_cast<std::int32_t>(std::find(sa, sa + n, 0) - sa);
  return true;
}

Bzip2Block encodeBlock(const char* data, std::int64_t n, int blockSize,
                       Bzip2EncoderMemory& memory) {
  const auto* in = reinterpret_cast<const unsigned char*>(data);
  // A block of long runs holds far more input than its size: the room
  // is the level's block size, which the caller's blocks keep to.
  const auto limit =
      static_cast<std::int32_t>(std::min<std::int64_t>(n + n / 4, 100000 * blockSize));
  unsigned char* const block = memory.block.get(static_cast<std::size_t>(limit) + 8);
  const std::int32_t size = runLengthCode(in, n, block, limit);
  if (size < 0) return bzip2OneBlock(data, n, blockSize);
  std::int32_t* const sa = memory.sa.get(static_cast<std::size_t>(size));
  std::int32_t origin = 0;
  if (!sortRotations(block, size, sa, origin, memory)) return bzip2OneBlock(data, n, blockSize);
  std::array<bool, 256> used{};
  for (std::int32_t i = 0; i < size; ++i) used[block[i]] = true;
  const Symbols sym = moveToFront(block, size, sa, used, memory);
  const Tables tables = fitTables(sym);

  Bzip2Block b;
  b.crc = bzip2Crc(in, static_cast<std::size_t>(n));
  // At most: the header and bitmap, six tables of 258 lengths that each
  // move by up to 20, the selectors, every symbol at the longest length.
  const std::size_t bound = (48 + 32 + 1 + 24 + 16 + 256 + 3 + 15 + tables.selectors.size() * 7 +
                             kMaxTables * (5 + kMaxAlphabet * 41) + sym.size * kMaxCodeLength) /
                                8 +
                            16;
  unsigned char* const coded = memory.bits.get(bound);
  BitSink out(coded);
  out.put(static_cast<std::uint32_t>(kBzip2BlockMagic >> 24), 24);
  out.put(static_cast<std::uint32_t>(kBzip2BlockMagic & 0xffffff), 24);
  out.put(b.crc, 32);
  out.put(0, 1);  // not randomised
  out.put(static_cast<std::uint32_t>(origin), 24);
  // The used bytes: which of the 16 ranges of 16 hold any, then each such
  // range's own 16 bits.
  std::uint32_t ranges = 0;
  for (int r = 0; r < 16; ++r) {
    for (int c = 0; c < 16; ++c) {
      if (used[static_cast<std::size_t>(r) * 16 + static_cast<std::size_t>(c)])
        ranges |= 1u << (15 - r);
    }
  }
  out.put(ranges, 16);
  for (int r = 0; r < 16; ++r) {
    if ((ranges & (1u << (15 - r))) == 0) continue;
    std::uint32_t bits = 0;
    for (int c = 0; c < 16; ++c) {
      if (used[static_cast<std::size_t>(r) * 16 + static_cast<std::size_t>(c)])
        bits |= 1u << (15 - c);
    }
    out.put(bits, 16);
  }
  out.put(static_cast<std::uint32_t>(tables.count), 3);
  out.put(static_cast<std::uint32_t>(tables.selectors.size()), 15);
  // Selectors move-to-front coded, each place in unary.
  std::array<std::uint8_t, kMaxTables> front{0, 1, 2, 3, 4, 5};
  for (const std::uint8_t s : tables.selectors) {
    int k = 0;
    while (front[static_cast<std::size_t>(k)] != s) ++k;
    for (int i = k; i > 0; --i)
      front[static_cast<std::size_t>(i)] = front[static_cast<std::size_t>(i - 1)];
    front[0] = s;
    out.put(((1u << k) - 1) << 1, k + 1);
  }
  // Each table's lengths as steps from the one before: 10 up, 11 down, 0 next.
  const int alphabet = sym.alphabet;
  for (int t = 0; t < tables.count; ++t) {
    const auto& len = tables.lengths[static_cast<std::size_t>(t)];
    int at = len[0];
    out.put(static_cast<std::uint32_t>(at), 5);
    for (int s = 0; s < alphabet; ++s) {
      for (; at < len[static_cast<std::size_t>(s)]; ++at) out.put(2, 2);
      for (; at > len[static_cast<std::size_t>(s)]; --at) out.put(3, 2);
      out.put(0, 1);
    }
  }
  std::array<std::array<std::uint32_t, kMaxAlphabet>, kMaxTables> codes{};
  for (int t = 0; t < tables.count; ++t) {
    assignCodes(tables.lengths[static_cast<std::size_t>(t)].data(), alphabet,
                codes[static_cast<std::size_t>(t)].data());
  }
  const std::size_t total = sym.size;
  for (std::size_t g = 0; g < tables.selectors.size(); ++g) {
    const auto& code = codes[tables.selectors[g]];
    const std::size_t from = g * kGroupSize, to = std::min(total, from + kGroupSize);
    for (std::size_t i = from; i < to; ++i) {
      const std::uint32_t c = code[sym.values[i]];
      out.put(c >> 5, static_cast<int>(c & 31));
    }
  }
  b.from = 0;
  b.to = out.finish();
  b.stream.assign(reinterpret_cast<const char*>(coded), static_cast<std::size_t>((b.to + 7) / 8));
  return b;
}

}  // namespace

bool bzip2SortRotations(const unsigned char* s, std::int32_t n, std::int32_t* sa,
                        std::int32_t& origin) {
  Bzip2EncoderMemory memory;
  return sortRotations(s, n, sa, origin, memory);
}

Bzip2Block bzip2EncodeBlock(const char* data, std::int64_t n, int blockSize, bool keepMemory) {
  if (keepMemory) return encodeBlock(data, n, blockSize, threadMemory());
  Bzip2EncoderMemory memory;
  return encodeBlock(data, n, blockSize, memory);
}

}  // namespace Pellam::Compression::detail
