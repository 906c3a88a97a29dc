// A decoder of one bzip2 block, for the block-parallel decoder's workers:
// the common case made fast, everything else left to libbz2.
//
// A block, after its 48-bit magic and 32-bit CRC (Bzip2Bits.hpp), holds:
//   1 bit       randomised (an old encoder's option; not decoded here)
//   24 bits     the origin: the row of the sorted rotations that is the data
//   16 + 16k    which byte values occur: a bit per range of 16, then a bit
//               per value of each range marked
//   3 bits      the number of Huffman tables (2..6)
//   15 bits     the number of selectors, then each selector (the table of a
//               group of 50 symbols) move-to-front coded, in unary
//   per table   a 5-bit start length, then per symbol a delta: "0" keeps the
//               length, "10" adds one, "11" takes one off (lengths 1..20)
//   symbols     canonical Huffman codes (by length, then by symbol), the
//               table switching every 50 symbols: RUNA and RUNB (0 and 1)
//               spell a run of the front byte in bijective base 2, symbol
//               k + 1 moves the k-th byte of the move-to-front list to its
//               front and emits it, the last symbol ends the block.
// What those symbols emit is the last column of the sorted rotations; it is
// inverted into the data, which is then run-length decoded: four equal bytes
// are followed by a count (0..255) of further copies. The block's CRC is
// CRC-32 (polynomial 0x04C11DB7, most significant bit first, inverted in
// and out) of that output.
//
// Only a block that is well formed in every respect, whose last bit is
// exactly where the caller says it ends and whose CRC matches, is decoded
// here; anything else (randomised blocks, lengths that make no prefix code,
// a pattern that is no code word, too few selectors, more symbols than the
// level allows, a run cut by the block's end) returns nothing, and libbz2, on the slow
// path, decides what it is. So this decoder never accepts a block libbz2
// would reject, and what it emits for a block libbz2 accepts is libbz2's
// output by the format's definition.
//
// Speed: codes are looked up 12 bits at a time; the inversion walks the
// rows from several places at once (invert), so that the cache misses of
// its independent chains of loads overlap.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Bzip2Bits.hpp"
#include "Bzip2Private.hpp"

namespace Pellam::Compression::detail {

namespace {

constexpr int kLookBits = 12;
constexpr int kMaxCodeLength = 20;
constexpr int kMaxTables = 6;
constexpr int kMaxSelectors = 18002;
constexpr int kGroupSize = 50;

// ---- CRC ----------------------------------------------------------------------

struct CrcTables {
  std::array<std::array<std::uint32_t, 256>, 8> t{};
  CrcTables() {
    for (std::uint32_t b = 0; b < 256; ++b) {
      std::uint32_t c = b << 24;
      for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
      t[0][b] = c;
    }
    for (std::size_t k = 1; k < 8; ++k) {
      for (std::size_t b = 0; b < 256; ++b) {
        const std::uint32_t prev = t[k - 1][b];
        t[k][b] = (prev << 8) ^ t[0][prev >> 24];
      }
    }
  }
};

const CrcTables& crcTables() {
  static const CrcTables tables;
  return tables;
}

inline std::uint32_t be32(const unsigned char* p) noexcept {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Eight bytes at a time: each byte's effect on the CRC is looked up for the
// number of bytes that follow it in the group.
std::uint32_t crcUpdate(std::uint32_t crc, const unsigned char* p, std::size_t n) noexcept {
  const auto& t = crcTables().t;
  for (; n >= 8; p += 8, n -= 8) {
    const std::uint32_t a = crc ^ be32(p), b = be32(p + 4);
    crc = t[7][a >> 24] ^ t[6][(a >> 16) & 0xff] ^ t[5][(a >> 8) & 0xff] ^ t[4][a & 0xff] ^
          t[3][b >> 24] ^ t[2][(b >> 16) & 0xff] ^ t[1][(b >> 8) & 0xff] ^ t[0][b & 0xff];
  }
  for (; n > 0; ++p, --n) crc = (crc << 8) ^ t[0][(crc >> 24) ^ *p];
  return crc;
}

// ---- bits -----------------------------------------------------------------------

// Reads bits most significant first; past the end of the data it reads
// zeros (the caller checks the position it ends at).
class BitReader {
 public:
  BitReader(const unsigned char* data, std::size_t size, std::uint64_t bit)
      : data_(data), size_(size), pos_(static_cast<std::size_t>(bit / 8)) {
    refill();
    skip(static_cast<int>(bit % 8));
  }

  // At least 56 bits buffered afterwards.
  void refill() noexcept {
    if (pos_ + 8 <= size_) {
      std::uint64_t w;
      std::memcpy(&w, data_ + pos_, 8);
      w = __builtin_bswap64(w);
      buf_ |= w >> have_;
      const int take = (63 - have_) >> 3;
      pos_ += static_cast<std::size_t>(take);
      have_ += take * 8;
      buf_ &= ~(~std::uint64_t{0} >> have_);  // only the bits counted
    } else {
      while (have_ <= 56) {
        const std::uint64_t b = pos_ < size_ ? data_[pos_] : 0;
        buf_ |= b << (56 - have_);
        ++pos_;
        have_ += 8;
      }
    }
  }
  int have() const noexcept { return have_; }
  // The next k bits (1 <= k <= have()).
  std::uint32_t peek(int k) const noexcept { return static_cast<std::uint32_t>(buf_ >> (64 - k)); }
  void skip(int k) noexcept {
    buf_ = k == 64 ? 0 : buf_ << k;
    have_ -= k;
  }
  // k bits, 1 <= k <= 32.
  std::uint32_t get(int k) noexcept {
    if (have_ < k) refill();
    const std::uint32_t v = peek(k);
    skip(k);
    return v;
  }
  // The bit position of the next bit to read.
  std::uint64_t position() const noexcept {
    return std::uint64_t{pos_} * 8 - static_cast<std::uint64_t>(have_);
  }

 private:
  const unsigned char* data_;
  std::size_t size_;
  std::size_t pos_;
  std::uint64_t buf_ = 0;  // the next have_ bits, from the top
  int have_ = 0;
};

// ---- Huffman tables -------------------------------------------------------------

struct Table {
  // By the next kLookBits bits: symbol << 5 | code length, or 0 when the
  // code is longer.
  std::array<std::uint16_t, 1 << kLookBits> look{};
  // Canonical decoding of the longer codes: per length, the first code,
  // how many codes, and where their symbols begin in `sorted`.
  std::array<std::uint32_t, kMaxCodeLength + 1> first{}, count{}, offset{};
  std::array<std::uint16_t, 258> sorted{};
  int maxLength = 0;

  // False when the lengths are those of no prefix code. A code may be
  // incomplete (an encoder may give a table it never selects any lengths):
  // a pattern that is no code word is found when it is met.
  bool build(const unsigned char* lengths, int alphaSize) {
    count.fill(0);
    maxLength = 0;
    for (int s = 0; s < alphaSize; ++s) {
      ++count[lengths[s]];
      maxLength = std::max<int>(maxLength, lengths[s]);
    }
    constexpr auto kMax = static_cast<std::size_t>(kMaxCodeLength);
    std::uint64_t kraft = 0;
    for (std::size_t len = 1; len <= kMax; ++len)
      kraft += std::uint64_t{count[len]} << (kMax - len);
    if (kraft > std::uint64_t{1} << kMax) return false;
    std::uint32_t code = 0, at = 0;
    for (std::size_t len = 1; len <= kMax; ++len) {
      first[len] = code;
      offset[len] = at;
      code = (code + count[len]) << 1;
      at += count[len];
    }
    std::array<std::uint32_t, kMaxCodeLength + 1> next = offset;
    for (int s = 0; s < alphaSize; ++s) sorted[next[lengths[s]]++] = static_cast<std::uint16_t>(s);
    look.fill(0);
    const auto shortest = static_cast<std::size_t>(std::min(maxLength, kLookBits));
    for (std::size_t len = 1; len <= shortest; ++len) {
      const auto spare = static_cast<unsigned>(kLookBits) - static_cast<unsigned>(len);
      for (std::uint32_t k = 0; k < count[len]; ++k) {
        const std::uint32_t c = first[len] + k;
        const auto entry = static_cast<std::uint16_t>(unsigned{sorted[offset[len] + k]} << 5 |
                                                      static_cast<unsigned>(len));
        std::fill(look.begin() + (c << spare), look.begin() + ((c + 1) << spare), entry);
      }
    }
    return true;
  }

  // A code longer than kLookBits, from the next kMaxCodeLength bits: its
  // symbol, and its length in `length`.
  int slow(std::uint32_t bits, int& length) const noexcept {
    for (int len = kLookBits + 1; len <= maxLength; ++len) {
      const auto i = static_cast<std::size_t>(len);
      const std::uint32_t c = bits >> (kMaxCodeLength - len);
      if (c - first[i] < count[i]) {
        length = len;
        return sorted[offset[i] + (c - first[i])];
      }
    }
    return -1;  // not reached for a complete code
  }
};

// ---- the move-to-front list -----------------------------------------------------

// Moves list[k] to the front and returns it.
inline unsigned char toFront(unsigned char* list, unsigned k) noexcept {
  const unsigned char b = list[k];
#if defined(__SSE2__)
  if (k < 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(list));
    const __m128i shifted = _mm_slli_si128(v, 1);
    const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i moved = _mm_cmplt_epi8(index, _mm_set1_epi8(static_cast<char>(k + 1)));
    const __m128i r = _mm_or_si128(_mm_and_si128(moved, shifted), _mm_andnot_si128(moved, v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(list), r);
    list[0] = b;
    return b;
  }
#endif
  std::memmove(list + 1, list, k);
  list[0] = b;
  return b;
}

// What a worker keeps from block to block, grown to the largest block it
// has met (a small block costs little, whatever its level).
struct Scratch {
  std::unique_ptr<unsigned char[]> last;     // the last column, then the data
  std::unique_ptr<std::uint32_t[]> forward;  // per row: the next row << 8 | its byte
  std::unique_ptr<unsigned char[]> pieces;   // the walks' output, kPiece bytes a piece
  std::uint32_t lastCapacity = 0, rows = 0, pieceCount = 0;
  // Room in `last` for at least n bytes, keeping the first `kept`.
  void growLast(std::uint32_t n, std::uint32_t kept, std::uint32_t limit);
  // The tables for n rows.
  void reserveRows(std::uint32_t n);
};

// ---- the inversion --------------------------------------------------------------

// The walk along the rows goes from several rows at once: the origin's, which
// yields the data from its start, and rows spread over the table, each of
// which yields the data from some place not known yet. Each walk stops at the
// next row another one started from, so together they cover the data once;
// their outputs, joined in the order in which each stopped where the next
// began, are the data. The walks' loads do not depend on one another, so
// their cache misses overlap.
constexpr int kWalks = 16;
constexpr std::uint32_t kPiece = 4096;  // the walks write into pieces of this size
constexpr std::uint32_t kStartFlag = 0x80000000u;
constexpr std::uint32_t kRowMask = 0xfffff;  // rows < 2^20: a block holds at most 900000 bytes

void Scratch::growLast(std::uint32_t n, std::uint32_t kept, std::uint32_t limit) {
  if (lastCapacity >= n) return;
  const std::uint32_t capacity =
      std::max(n, std::min(limit, std::max<std::uint32_t>(2 * lastCapacity, 1 << 16)));
  auto bigger =
      std::make_unique_for_overwrite<unsigned char[]>(capacity + 16);  // the list's 16-byte loads
  if (kept > 0) std::memcpy(bigger.get(), last.get(), kept);
  last = std::move(bigger);
  lastCapacity = capacity;
}

void Scratch::reserveRows(std::uint32_t n) {
  if (rows >= n) return;
  forward.reset();
  pieces.reset();
  rows = pieceCount = 0;
  forward = std::make_unique_for_overwrite<std::uint32_t[]>(n);
  const std::uint32_t count = n / kPiece + kWalks + 1;
  pieces = std::make_unique_for_overwrite<unsigned char[]>(std::size_t{count} * kPiece);
  rows = n;
  pieceCount = count;
}

// The n bytes of data into `out`, from the table of successors; false when
// the rows are not one cycle through the origin (damaged data).
bool invert(Scratch& scratch, std::uint32_t n, std::uint32_t origin, unsigned char* out) {
  std::uint32_t* const forward = scratch.forward.get();
  if (n < 8 * kWalks * kPiece) {
    std::uint32_t row = origin;
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint32_t v = forward[row];
      out[i] = static_cast<unsigned char>(v);
      row = (v >> 8) & kRowMask;
    }
    return row == origin;
  }
  std::array<std::uint32_t, kWalks> start{}, row{}, stop{};
  std::array<unsigned char*, kWalks> at{}, end{};
  thread_local std::array<std::vector<std::uint32_t>, kWalks> pieces;
  int walks = 0;
  start[static_cast<std::size_t>(walks++)] = origin;
  for (int w = 1; w < kWalks; ++w) {
    const auto r =
        static_cast<std::uint32_t>(std::uint64_t{n} * static_cast<std::uint64_t>(w) / kWalks);
    if (r != origin) start[static_cast<std::size_t>(walks++)] = r;
  }
  unsigned char* const base = scratch.pieces.get();
  std::uint32_t nextPiece = 0;
  std::uint32_t live = 0;  // a bit per walk
  for (int w = 0; w < walks; ++w) {
    const auto k = static_cast<std::size_t>(w);
    forward[start[k]] |= kStartFlag;
    pieces[k].clear();
    pieces[k].push_back(nextPiece);
    at[k] = base + std::size_t{nextPiece} * kPiece;
    end[k] = at[k] + kPiece;
    ++nextPiece;
    live |= 1u << w;
  }
  // Each walk's first step, from its own (flagged) row.
  for (int w = 0; w < walks; ++w) {
    const auto k = static_cast<std::size_t>(w);
    const std::uint32_t v = forward[start[k]];
    *at[k]++ = static_cast<unsigned char>(v);
    row[k] = (v >> 8) & kRowMask;
  }
  while (live != 0) {
    for (int w = 0; w < walks; ++w) {
      if ((live & (1u << w)) == 0) continue;
      const auto k = static_cast<std::size_t>(w);
      const std::uint32_t v = forward[row[k]];
      if (v & kStartFlag) {
        stop[k] = row[k];
        live &= ~(1u << w);
        continue;
      }
      if (at[k] == end[k]) {
        if (nextPiece == scratch.pieceCount) return false;
        pieces[k].push_back(nextPiece);
        at[k] = base + std::size_t{nextPiece} * kPiece;
        end[k] = at[k] + kPiece;
        ++nextPiece;
      }
      *at[k]++ = static_cast<unsigned char>(v);
      row[k] = (v >> 8) & kRowMask;
    }
  }
  // Joined: from the origin's walk, each followed by the one that starts
  // where it stopped, until one stops at the origin.
  std::uint32_t done = 0;
  std::size_t k = 0;
  for (int joined = 0;; ++joined) {
    if (joined == walks) return false;  // a cycle that misses the origin's
    const std::vector<std::uint32_t>& list = pieces[k];
    for (std::size_t i = 0; i < list.size(); ++i) {
      const unsigned char* from = base + std::size_t{list[i]} * kPiece;
      const auto len = static_cast<std::uint32_t>(i + 1 < list.size() ? kPiece : at[k] - from);
      if (len > n - done) return false;
      std::memcpy(out + done, from, len);
      done += len;
    }
    if (stop[k] == origin) break;
    std::size_t next = 0;
    while (next < static_cast<std::size_t>(walks) && start[next] != stop[k]) ++next;
    k = next;
  }
  return done == n;
}
}  // namespace

std::uint32_t bzip2Crc(const unsigned char* data, std::size_t n) noexcept {
  return ~crcUpdate(0xffffffffu, data, n);
}

std::optional<ByteString> bzip2DecodeBlock(const unsigned char* data, std::size_t size,
                                           std::uint64_t from, std::uint64_t to, int level) {
  if (level < 1 || level > 9 || to > std::uint64_t{size} * 8 || to < from + 48 + 32)
    return std::nullopt;
  BitReader r(data, size, from);
  if (r.get(24) != (kBzip2BlockMagic >> 24) || r.get(24) != (kBzip2BlockMagic & 0xffffff)) {
    return std::nullopt;
  }
  const std::uint32_t storedCrc = r.get(32);
  if (r.get(1) != 0) return std::nullopt;  // randomised
  const std::uint32_t origin = r.get(24);

  // The byte values in use, in order: the move-to-front list's start.
  std::array<unsigned char, 256 + 16> list{};
  int inUse = 0;
  const std::uint32_t ranges = r.get(16);
  for (int i = 0; i < 16; ++i) {
    if ((ranges & (0x8000u >> i)) == 0) continue;
    const std::uint32_t values = r.get(16);
    for (int j = 0; j < 16; ++j) {
      if (values & (0x8000u >> j))
        list[static_cast<std::size_t>(inUse++)] = static_cast<unsigned char>(i * 16 + j);
    }
  }
  if (inUse == 0) return std::nullopt;
  const int alphaSize = inUse + 2;
  const int tables = static_cast<int>(r.get(3));
  if (tables < 2 || tables > kMaxTables) return std::nullopt;
  const int selectors = static_cast<int>(r.get(15));
  if (selectors < 1 || selectors > kMaxSelectors) return std::nullopt;
  thread_local std::vector<unsigned char> selector;
  selector.resize(static_cast<std::size_t>(selectors));
  {
    std::array<unsigned char, kMaxTables> order{0, 1, 2, 3, 4, 5};
    for (int i = 0; i < selectors; ++i) {
      unsigned j = 0;
      for (;;) {
        if (r.have() < 1) r.refill();
        if (r.get(1) == 0) break;
        if (++j >= static_cast<unsigned>(tables)) return std::nullopt;
      }
      const unsigned char t = order[j];
      std::memmove(order.data() + 1, order.data(), j);
      order[0] = t;
      selector[static_cast<std::size_t>(i)] = t;
    }
  }
  thread_local std::array<Table, kMaxTables> table;
  for (int t = 0; t < tables; ++t) {
    std::array<unsigned char, 258> lengths{};
    int len = static_cast<int>(r.get(5));
    for (int s = 0; s < alphaSize; ++s) {
      for (;;) {
        if (len < 1 || len > kMaxCodeLength) return std::nullopt;
        if (r.get(1) == 0) break;
        len += r.get(1) == 0 ? 1 : -1;
      }
      lengths[static_cast<std::size_t>(s)] = static_cast<unsigned char>(len);
    }
    if (!table[static_cast<std::size_t>(t)].build(lengths.data(), alphaSize)) return std::nullopt;
  }

  // The symbols: the last column of the sorted rotations, and how often
  // each byte occurs in it.
  const std::uint32_t limit = std::uint32_t{100000} * static_cast<std::uint32_t>(level);
  thread_local Scratch scratch;
  scratch.growLast(1, 0, limit);
  unsigned char* last = scratch.last.get();
  std::uint32_t room = std::min(limit, scratch.lastCapacity);  // bytes `last` takes now
  auto grow = [&](std::uint32_t need, std::uint32_t kept) {
    scratch.growLast(need, kept, limit);
    last = scratch.last.get();
    room = std::min(limit, scratch.lastCapacity);
  };
  std::array<std::uint32_t, 256> counts{};
  std::uint32_t n = 0;
  std::uint32_t run = 0, weight = 1;
  int group = -1, left = 0;
  const Table* tab = nullptr;
  const int endOfBlock = alphaSize - 1;
  for (;;) {
    if (left == 0) {
      if (++group >= selectors) return std::nullopt;
      tab = &table[selector[static_cast<std::size_t>(group)]];
      left = kGroupSize;
    }
    --left;
    if (r.have() < kMaxCodeLength) r.refill();
    const std::uint16_t entry = tab->look[r.peek(kLookBits)];
    int sym, length = entry & 31;
    if (length != 0) {
      sym = entry >> 5;
    } else {
      sym = tab->slow(r.peek(kMaxCodeLength), length);
      if (sym < 0) return std::nullopt;
    }
    r.skip(length);
    if (sym <= 1) {
      // RUNA adds the weight once, RUNB twice; the weight doubles.
      run += weight << sym;
      weight <<= 1;
      if (run > limit || weight > limit * 2) return std::nullopt;
      continue;
    }
    if (run > 0) {
      if (run > limit - n) return std::nullopt;
      if (run > room - n) grow(n + run, n);
      const unsigned char b = list[0];
      std::memset(last + n, b, run);
      counts[b] += run;
      n += run;
      run = 0;
      weight = 1;
    }
    if (sym == endOfBlock) break;
    if (n >= room) {
      if (n >= limit) return std::nullopt;
      grow(n + 1, n);
    }
    const unsigned char b = toFront(list.data(), static_cast<unsigned>(sym - 1));
    last[n++] = b;
    ++counts[b];
  }
  // (Selectors past the last group are allowed: some encoders write a few.)
  if (r.position() != to || origin >= n) return std::nullopt;

  // Where each byte's rows begin among the sorted rotations; row j of the
  // last column's i-th byte c is the rotation one to the left of row i.
  scratch.reserveRows(n);
  {
    std::uint32_t* const forward = scratch.forward.get();
    std::array<std::uint32_t, 256> start{};
    std::uint32_t sum = 0;
    for (std::size_t c = 0; c < 256; ++c) {
      start[c] = sum;
      sum += counts[c];
    }
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint32_t c = last[i];
      forward[start[c]++] = i << 8 | c;
    }
  }
  // Into `last`, whose bytes are no longer needed.
  if (!invert(scratch, n, origin, last)) return std::nullopt;

  // The run-length stage: its output size first, then the output.
  std::uint64_t outSize = n;
  {
    int same = 0, prev = -1;
    for (std::uint32_t i = 0; i < n;) {
      const int c = last[i++];
      if (c != prev) {
        prev = c;
        same = 1;
        continue;
      }
      if (++same < 4) continue;
      if (i == n) return std::nullopt;  // a run cut by the block's end
      const unsigned extra = last[i++];
      outSize += extra;
      outSize -= 1;  // the count byte is no output
      same = 0;
      prev = -1;
    }
  }
  ByteStorage storage =
      ByteString::allocate(static_cast<std::int64_t>(std::max<std::uint64_t>(outSize, 1)));
  auto* out = reinterpret_cast<unsigned char*>(storage.get());
  {
    std::uint64_t at = 0;
    int same = 0, prev = -1;
    for (std::uint32_t i = 0; i < n;) {
      const int c = last[i++];
      out[at++] = static_cast<unsigned char>(c);
      if (c != prev) {
        prev = c;
        same = 1;
        continue;
      }
      if (++same < 4) continue;
      const unsigned extra = last[i++];
      std::memset(out + at, c, extra);
      at += extra;
      same = 0;
      prev = -1;
    }
  }
  const std::uint32_t crc = ~crcUpdate(0xffffffffu, out, static_cast<std::size_t>(outSize));
  if (crc != storedCrc) return std::nullopt;
  const char* begin = storage.get();
  return ByteString(std::move(storage), begin, static_cast<std::int64_t>(outSize));
}

}  // namespace Pellam::Compression::detail
