// The marker decoder: canonical Huffman tables of two levels (a first level
// indexed by the next 10 bits for literals and lengths, 8 for distances;
// longer codes through second-level tables), a 64-bit bit buffer refilled
// a word at a time, and 16-bit output. Table entries hold everything a
// symbol needs:
//   bits 0-7    the code's length (a link: the first level's index bits)
//   bits 8-11   what it is (Kind)
//   bits 12-15  extra bits to read after it (a link: its table's index bits)
//   bits 16-31  the literal, the length or distance base, or a link's offset
// The code rules are inflate's: an over-subscribed code is refused; an
// incomplete one too, except a literal/length or distance code of a single
// one-bit code; a block may have no distance codes at all.
#include "MarkerInflate.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace Pellam::Zlib::detail {

namespace {

enum Kind : std::uint32_t {
  Literal = 0,
  Length = 1,
  EndOfBlock = 2,
  Link = 3,
  Invalid = 4,
  Distance = 5
};

constexpr unsigned kLitBits = 10;
constexpr unsigned kDistBits = 8;
constexpr unsigned kCodeBits = 7;
constexpr unsigned kMaxBits = 15;

constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                       15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                       67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistExtra = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                     4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                     9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::array<std::uint8_t, 19> kCodeOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                     11, 4,  12, 3, 13, 2, 14, 1, 15};

enum class Alphabet { CodeLengths, Literals, Distances };

constexpr std::uint32_t entry(std::uint32_t kind, unsigned length, unsigned extra,
                              std::uint32_t value) {
  return length | (kind << 8) | (extra << 12) | (value << 16);
}
constexpr std::uint32_t kindOf(std::uint32_t e) { return (e >> 8) & 15; }

std::uint32_t symbolEntry(Alphabet a, unsigned sym, unsigned length) {
  switch (a) {
    case Alphabet::CodeLengths:
      return entry(Literal, length, 0, sym);
    case Alphabet::Literals:
      if (sym < 256) return entry(Literal, length, 0, sym);
      if (sym == 256) return entry(EndOfBlock, length, 0, 0);
      if (sym < 286) return entry(Length, length, kLengthExtra[sym - 257], kLengthBase[sym - 257]);
      return entry(Invalid, length, 0, 0);
    case Alphabet::Distances:
      if (sym < 30) return entry(Distance, length, kDistExtra[sym], kDistBase[sym]);
      return entry(Invalid, length, 0, 0);
  }
  return entry(Invalid, length, 0, 0);
}

// Builds `t` from `n` code lengths; false where inflate would refuse the code.
bool build(const std::uint8_t* lens, unsigned n, MarkerInflate::Table& t, unsigned firstBits,
           Alphabet a) {
  std::array<unsigned, kMaxBits + 1> count{};
  for (unsigned i = 0; i < n; ++i) ++count[lens[i]];
  unsigned max = kMaxBits;
  while (max > 0 && count[max] == 0) --max;
  const unsigned bits = std::max(1u, std::min(firstBits, max));
  t.bits = bits;
  t.entries.assign(std::size_t{1} << bits, entry(Invalid, 1, 0, 0));
  if (max == 0) return a == Alphabet::Distances;  // no codes: only a distance code may be so
  int left = 1;
  for (unsigned len = 1; len <= kMaxBits; ++len) {
    left = (left << 1) - static_cast<int>(count[len]);
    if (left < 0) return false;  // over-subscribed
  }
  if (left > 0 && (a == Alphabet::CodeLengths || max != 1)) return false;  // incomplete
  std::array<unsigned, kMaxBits + 2> next{};
  unsigned code = 0;
  count[0] = 0;
  for (unsigned len = 1; len <= kMaxBits; ++len) {
    code = (code + count[len - 1]) << 1;
    next[len] = code;
  }
  const unsigned subBits = max > bits ? max - bits : 0;
  for (unsigned sym = 0; sym < n; ++sym) {
    const unsigned len = lens[sym];
    if (len == 0) continue;
    const unsigned c = next[len]++;
    unsigned rev = 0;
    for (unsigned i = 0; i < len; ++i) rev |= ((c >> i) & 1u) << (len - 1 - i);
    const std::uint32_t e = symbolEntry(a, sym, len);
    if (len <= bits) {
      for (unsigned i = rev; i < (1u << bits); i += 1u << len) t.entries[i] = e;
      continue;
    }
    const unsigned low = rev & ((1u << bits) - 1);
    if (kindOf(t.entries[low]) != Link) {
      const auto offset = static_cast<std::uint32_t>(t.entries.size());
      t.entries.resize(t.entries.size() + (std::size_t{1} << subBits), entry(Invalid, len, 0, 0));
      t.entries[low] = entry(Link, bits, subBits, offset);
    }
    const std::uint32_t offset = t.entries[low] >> 16;
    for (unsigned i = rev >> bits; i < (1u << subBits); i += 1u << (len - bits)) {
      t.entries[offset + i] = e;
    }
  }
  return true;
}

std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// At least 57 bits of the span from absolute bit `bit` (zero beyond it).
std::uint64_t peekBits(const BitSpan& in, std::uint64_t bit) {
  const std::uint64_t rel = bit - 8 * in.base;
  const std::uint64_t byte = rel >> 3;
  if (byte >= in.size) return 0;
  return load64(in.data + byte) >> (rel & 7);
}

struct FixedTables {
  MarkerInflate::Table lit, dist;
  FixedTables() {
    std::array<std::uint8_t, 288> l{};
    for (unsigned i = 0; i < 288; ++i) l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    std::array<std::uint8_t, 32> d{};
    d.fill(5);
    build(l.data(), 288, lit, kLitBits, Alphabet::Literals);
    build(d.data(), 32, dist, kDistBits, Alphabet::Distances);
  }
};

const FixedTables& fixedTables() {
  static const FixedTables t;
  return t;
}

}  // namespace

MarkerInflate::MarkerInflate() { (void)fixedTables(); }

// `bit` is just after the three header bits; on success, just after the header.
bool MarkerInflate::readDynamicHeader(const BitSpan& in, std::uint64_t& bit) {
  std::uint64_t v = peekBits(in, bit);
  const unsigned nlit = static_cast<unsigned>(v & 31) + 257;
  const unsigned ndist = static_cast<unsigned>((v >> 5) & 31) + 1;
  const unsigned ncode = static_cast<unsigned>((v >> 10) & 15) + 4;
  if (nlit > 286 || ndist > 30) return false;
  bit += 14;
  std::array<std::uint8_t, 19> codeLens{};
  v = peekBits(in, bit);
  for (unsigned i = 0; i < ncode; ++i) codeLens[kCodeOrder[i]] = (v >> (3 * i)) & 7;
  bit += 3 * ncode;
  if (!build(codeLens.data(), 19, codes_, kCodeBits, Alphabet::CodeLengths)) return false;
  std::array<std::uint8_t, 286 + 30> lens{};
  const unsigned total = nlit + ndist;
  const std::uint64_t mask = (std::uint64_t{1} << codes_.bits) - 1;
  for (unsigned n = 0; n < total;) {
    if (bit > in.endBit()) return false;
    v = peekBits(in, bit);
    const std::uint32_t e = codes_.entries[v & mask];
    if (kindOf(e) != Literal) return false;
    const unsigned len = e & 0xff;
    bit += len;
    v >>= len;
    const unsigned sym = e >> 16;
    if (sym < 16) {
      lens[n++] = static_cast<std::uint8_t>(sym);
      continue;
    }
    unsigned repeat;
    std::uint8_t value = 0;
    if (sym == 16) {
      if (n == 0) return false;
      repeat = 3 + static_cast<unsigned>(v & 3);
      bit += 2;
      value = lens[n - 1];
    } else if (sym == 17) {
      repeat = 3 + static_cast<unsigned>(v & 7);
      bit += 3;
    } else {
      repeat = 11 + static_cast<unsigned>(v & 127);
      bit += 7;
    }
    if (n + repeat > total) return false;
    std::fill_n(lens.begin() + n, repeat, value);
    n += repeat;
  }
  if (bit > in.endBit() || lens[256] == 0) return false;
  return build(lens.data(), nlit, lit_, kLitBits, Alphabet::Literals) &&
         build(lens.data() + nlit, ndist, dist_, kDistBits, Alphabet::Distances);
}

std::optional<BlockStart> MarkerInflate::storedAt(const BitSpan& in, std::uint64_t byte) const {
  if (byte <= in.base || byte + 4 > in.base + in.size) return std::nullopt;
  const std::uint8_t* p = in.data + (byte - in.base);
  if ((p[-1] & 0xe0) != 0) return std::nullopt;
  const auto len = static_cast<unsigned>(p[0] | (p[1] << 8));
  const auto nlen = static_cast<unsigned>(p[2] | (p[3] << 8));
  if (len != (~nlen & 0xffffu)) return std::nullopt;
  return BlockStart{8 * byte, true};
}

std::optional<BlockStart> MarkerInflate::candidateAt(const BitSpan& in, std::uint64_t bit) {
  const std::uint64_t v = peekBits(in, bit);
  if ((v & 7) == 0) return storedAt(in, (bit + 3 + 7) / 8);  // BFINAL 0, BTYPE 00
  if ((v & 7) != 4) return std::nullopt;                     // BFINAL 0, BTYPE 10
  std::uint64_t at = bit + 3;
  if (!readDynamicHeader(in, at)) return std::nullopt;
  return BlockStart{bit, false};
}

std::optional<BlockStart> MarkerInflate::findCandidate(const BitSpan& in, std::uint64_t from,
                                                       std::uint64_t to) {
  to = std::min(to, in.endBit());
  for (std::uint64_t bit = from; bit < to; ++bit) {
    if ((bit & 7) == 0) {
      if (std::optional<BlockStart> s = storedAt(in, bit / 8)) return s;
    }
    const std::uint64_t v = peekBits(in, bit);
    if ((v & 7) != 4) continue;
    if (((v >> 3) & 31) > 29 || ((v >> 8) & 31) > 29) continue;
    // The code-length code must be complete: its Kraft sum is exactly 1.
    const unsigned ncode = static_cast<unsigned>((v >> 13) & 15) + 4;
    const std::uint64_t lens = peekBits(in, bit + 17);
    unsigned kraft = 0;
    for (unsigned i = 0; i < ncode; ++i) {
      const unsigned len = (lens >> (3 * i)) & 7;
      if (len) kraft += 128u >> len;
    }
    if (kraft != 128) continue;
    std::uint64_t at = bit + 3;
    if (readDynamicHeader(in, at)) return BlockStart{bit, false};
  }
  return std::nullopt;
}

MarkerInflate::Result MarkerInflate::run(const BitSpan& in, BlockStart start,
                                         std::uint64_t stopFrom, Symbols& out) {
  Result r;
  std::uint16_t* const first = out.data.get();
  std::uint16_t* o = first + out.size;
  std::uint16_t* const limit = first + (out.capacity - kSymbolSlack);
  const std::uint8_t* const data = in.data;
  const std::uint8_t* const end = in.data + in.size;
  const std::uint64_t endBit = in.endBit();
  const auto finish = [&](MarkerInflate::Status s) {
    out.size = static_cast<std::size_t>(o - first);
    r.status = s;
    return r;
  };

  BlockStart at = start;
  bool firstBlock = true;
  for (;;) {
    if (!firstBlock && at.bit + 16 >= stopFrom) {
      if (std::optional<BlockStart> c = candidateAt(in, at.bit); c && c->bit >= stopFrom) {
        r.end = *c;
        return finish(Status::Stopped);
      }
    }
    firstBlock = false;
    if (at.bit >= endBit) return finish(Status::OutOfInput);
    bool final = false;
    std::uint64_t storedByte = 0;
    bool stored = at.stored;
    std::uint64_t bit = at.bit;
    const Table* lit = &lit_;
    const Table* dist = &dist_;
    if (stored) {
      storedByte = at.bit / 8;
    } else {
      const std::uint64_t v = peekBits(in, bit);
      final = (v & 1) != 0;
      const unsigned type = (v >> 1) & 3;
      bit += 3;
      if (type == 0) {
        stored = true;
        storedByte = (bit + 7) / 8;
      } else if (type == 1) {
        lit = &fixedTables().lit;
        dist = &fixedTables().dist;
      } else if (type == 2) {
        if (!readDynamicHeader(in, bit)) {
          return finish(bit > endBit ? Status::OutOfInput : Status::Corrupt);
        }
      } else {
        return finish(Status::Corrupt);
      }
    }
    if (stored) {
      if (storedByte + 4 > in.base + in.size) return finish(Status::OutOfInput);
      const std::uint8_t* p = data + (storedByte - in.base);
      const auto len = static_cast<unsigned>(p[0] | (p[1] << 8));
      const auto nlen = static_cast<unsigned>(p[2] | (p[3] << 8));
      if (len != (~nlen & 0xffffu)) return finish(Status::Corrupt);
      p += 4;
      if (p + len > end) return finish(Status::OutOfInput);
      if (o + len > limit) return finish(Status::Full);
      for (unsigned i = 0; i < len; ++i) o[i] = p[i];
      o += len;
      at = BlockStart{8 * (storedByte + 4 + len), false};
      if (final) {
        r.endBit = at.bit;
        return finish(Status::Final);
      }
      continue;
    }

    // Huffman-coded symbols up to the end-of-block code.
    const std::uint64_t rel = bit - 8 * in.base;
    const std::uint8_t* p = data + (rel >> 3);
    std::uint64_t buf = 0;
    if (p <= end) buf = load64(p);
    p += 7;
    buf >>= rel & 7;
    unsigned count = 56 - static_cast<unsigned>(rel & 7);
    const std::uint32_t* const litE = lit->entries.data();
    const std::uint32_t* const distE = dist->entries.data();
    const std::uint64_t litMask = (std::uint64_t{1} << lit->bits) - 1;
    const std::uint64_t distMask = (std::uint64_t{1} << dist->bits) - 1;
    const unsigned litBits = lit->bits;
    const unsigned distBits = dist->bits;
    for (;;) {
      if (o >= limit) return finish(Status::Full);
      if (p <= end) {
        buf |= load64(p) << count;
      } else if (8 * static_cast<std::uint64_t>(p - data) - count > 8 * in.size) {
        return finish(Status::OutOfInput);  // bits past the end were taken for codes
      }
      p += (63 - count) >> 3;
      count |= 56;
      std::uint32_t e = litE[buf & litMask];
      if (kindOf(e) == Link) {
        e = litE[(e >> 16) + ((buf >> litBits) & ((std::uint64_t{1} << ((e >> 12) & 15)) - 1))];
      }
      unsigned n = e & 0xff;
      buf >>= n;
      count -= n;
      const std::uint32_t kind = kindOf(e);
      if (kind == Literal) {
        *o++ = static_cast<std::uint16_t>(e >> 16);
        // A second literal fits the bits left (at least 41), without a refill.
        std::uint32_t e2 = litE[buf & litMask];
        if (kindOf(e2) == Literal) {
          n = e2 & 0xff;
          buf >>= n;
          count -= n;
          *o++ = static_cast<std::uint16_t>(e2 >> 16);
        }
        continue;
      }
      if (kind != Length) {
        if (kind == EndOfBlock) break;
        return finish(Status::Corrupt);
      }
      unsigned extra = (e >> 12) & 15;
      const unsigned length =
          (e >> 16) + static_cast<unsigned>(buf & ((std::uint64_t{1} << extra) - 1));
      buf >>= extra;
      count -= extra;
      std::uint32_t d = distE[buf & distMask];
      if (kindOf(d) == Link) {
        d = distE[(d >> 16) + ((buf >> distBits) & ((std::uint64_t{1} << ((d >> 12) & 15)) - 1))];
      }
      if (kindOf(d) != Distance) return finish(Status::Corrupt);
      n = d & 0xff;
      buf >>= n;
      count -= n;
      extra = (d >> 12) & 15;
      const std::size_t distance =
          (d >> 16) + static_cast<std::size_t>(buf & ((std::uint64_t{1} << extra) - 1));
      buf >>= extra;
      count -= extra;
      if (distance > static_cast<std::size_t>(o - first)) return finish(Status::Corrupt);
      const std::uint16_t* src = o - distance;
      if (distance >= 32) {
        for (unsigned i = 0; i < length; i += 32) {
          std::uint16_t block[32];
          std::memcpy(block, src + i, 64);
          std::memcpy(o + i, block, 64);
        }
      } else if (distance >= 16) {
        // Both halves loaded before either is stored: 32 bytes a step.
        for (unsigned i = 0; i < length; i += 16) {
          std::uint16_t block[16];
          std::memcpy(block, src + i, 32);
          std::memcpy(o + i, block, 32);
        }
      } else if (distance >= 8) {
        for (unsigned i = 0; i < length; i += 8) std::memcpy(o + i, src + i, 16);
      } else if (distance == 1) {
        std::fill_n(o, length, *src);
      } else {
        for (unsigned i = 0; i < length; ++i) o[i] = src[i];
      }
      o += length;
    }
    const std::uint64_t here = 8 * (in.base + static_cast<std::uint64_t>(p - data)) - count;
    if (here > endBit) return finish(Status::OutOfInput);
    at = BlockStart{here, false};
    if (final) {
      r.endBit = here;
      return finish(Status::Final);
    }
  }
}

}  // namespace Pellam::Zlib::detail
