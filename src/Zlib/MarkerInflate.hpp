// A deflate decoder for a stretch of a deflate stream whose 32 KiB window is
// not known: every output symbol is 16 bits, a byte value (below 256) or a
// marker 256 + j for byte j of the unknown window (j = 0 is the oldest of
// its 32768 bytes). Back-references copy symbols, so a marker copied stays
// the same marker; once the window is known, each marker is replaced by its
// byte (SpeculativeInflater.cpp does that).
//
// Block starts are found by trial. A position is a candidate when the
// block there could be a non-final block that a decoder would take:
//   - dynamic Huffman: BFINAL 0, BTYPE 10, at most 286 literal/length and
//     30 distance codes, a complete code-length code, code lengths that
//     decode without a bad repeat or overrun, an end-of-block code, and
//     literal/length and distance codes that are complete (or, as inflate
//     allows, a single code of one bit; no distance codes at all);
//   - stored: LEN and NLEN (its complement) at a byte, the three bits before
//     that byte zero (a stored header and the zero padding that follows it).
// A candidate is named by a BlockStart: the header's first bit for a
// dynamic block, the byte of LEN for a stored one (where a stored block's
// header begins does not change how it decodes). The same test names the
// point where a decoder stops ("the first candidate at or after bit X"), so
// a decoder that began at a true block start and one that searched from X
// meet at the same BlockStart exactly when the search found the true one.
//
// Input is a span of bytes at an absolute offset of the stream, readable
// 8 bytes beyond its end (the caller pads it with zero bytes); positions
// are absolute bit offsets. Private to the library; thread-compatible
// (one decoder per thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace Pellam::Zlib::detail {

inline constexpr std::size_t kWindowSize = 32768;
inline constexpr std::uint16_t kFirstMarker = 256;
inline constexpr std::uint64_t kNoStop = std::numeric_limits<std::uint64_t>::max();

struct BlockStart {
  std::uint64_t bit = 0;  // dynamic (or any block begun at its header): the header's first bit;
                          // stored: 8 x the byte of LEN
  bool stored = false;    // decoding begins at LEN, the header and padding already passed
  bool operator==(const BlockStart&) const = default;
};

// Bytes [base, base + size) of the stream; data[size .. size + 8) readable.
struct BitSpan {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::uint64_t base = 0;  // absolute byte offset of data[0]
  std::uint64_t endBit() const noexcept { return 8 * (base + size); }
};

inline constexpr std::size_t kSpanPadding = 8;

// Decoded symbols: the kWindowSize that stand for the window, then the
// output. Left uninitialised beyond `size` (a stretch's buffer is large).
struct Symbols {
  explicit Symbols(std::size_t n)
      : data(std::make_unique_for_overwrite<std::uint16_t[]>(n)), capacity(n) {}
  std::unique_ptr<std::uint16_t[]> data;
  std::size_t size = 0;
  std::size_t capacity;
};

// What a decoder writes past its cap at most (one copy's group overrun).
inline constexpr std::size_t kSymbolSlack = 512;

class MarkerInflate {
 public:
  enum class Status {
    Stopped,     // at `end`, a candidate at or after the stop bit (not decoded)
    Final,       // the final block ended at bit `endBit`
    Corrupt,     // the data cannot be deflate
    OutOfInput,  // the span ended first
    Full,        // the output reached its cap first
  };
  struct Result {
    Status status = Status::Corrupt;
    BlockStart end;
    std::uint64_t endBit = 0;
  };

  MarkerInflate();

  // Decodes from `start` until the first candidate at or after `stopFrom`
  // (kNoStop: until the final block ends), appending symbols to `out`,
  // which the caller begins with kWindowSize symbols standing for the
  // window. Output stops (Full) before out.capacity - kSymbolSlack.
  Result run(const BitSpan& in, BlockStart start, std::uint64_t stopFrom, Symbols& out);

  // The candidate at bit `bit`, if there is one (see above).
  std::optional<BlockStart> candidateAt(const BitSpan& in, std::uint64_t bit);
  // The first candidate in [from, to), in the order of BlockStart::bit.
  std::optional<BlockStart> findCandidate(const BitSpan& in, std::uint64_t from, std::uint64_t to);

  struct Table {
    std::vector<std::uint32_t> entries;
    unsigned bits = 0;  // of the first-level index
  };

 private:
  bool readDynamicHeader(const BitSpan& in, std::uint64_t& bit);
  std::optional<BlockStart> storedAt(const BitSpan& in, std::uint64_t byte) const;

  Table lit_, dist_, codes_;
};

}  // namespace Pellam::Zlib::detail
