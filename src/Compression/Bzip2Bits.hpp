// Bit-level pieces of the bzip2 format shared by the block-parallel bzip2
// encoder and decoder.
//
// A bzip2 stream is "BZh" and a level digit (the block size in 100 kB),
// then blocks, then an end-of-stream mark, all at bit granularity (most
// significant bit of each byte first); only the stream's start and its end
// (padded with zero bits) fall on byte boundaries:
//
//   block           48-bit magic 0x314159265359, 32-bit CRC of the block's
//                   output, then the block's Burrows-Wheeler data
//   end of stream   48-bit magic 0x177245385090, 32-bit combined CRC:
//                   combined = rotl1(combined) ^ blockCRC over the blocks
//
// Nothing marks where a block ends but the next magic, so blocks are found
// by searching for the magics at every bit position; the same 48 bits can
// occur inside a block's data.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace Pellam::Compression::detail {

inline constexpr std::uint64_t kBzip2BlockMagic = 0x314159265359;
inline constexpr std::uint64_t kBzip2EndMagic = 0x177245385090;

inline std::uint32_t bzip2Combine(std::uint32_t combined, std::uint32_t blockCrc) noexcept {
  return ((combined << 1) | (combined >> 31)) ^ blockCrc;
}

// The n bits (n <= 56) at bit `bit` of `data`, the first one highest.
// Requires the bytes holding them to be readable.
inline std::uint64_t readBits(const unsigned char* data, std::uint64_t bit, int n) noexcept {
  const unsigned char* p = data + bit / 8;
  const int skip = static_cast<int>(bit % 8);
  const int bytes = (skip + n + 7) / 8;
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  v >>= bytes * 8 - skip - n;
  return n == 64 ? v : v & ((std::uint64_t{1} << n) - 1);
}

// Appends bits to a byte string, the first bit highest in each byte.
class BitWriter {
 public:
  // Appends the low `n` bits of v (n <= 32).
  void put(std::uint64_t v, int n) {
    acc_ = (acc_ << n) | (v & ((std::uint64_t{1} << n) - 1));
    pending_ += n;
    while (pending_ >= 8) {
      pending_ -= 8;
      out_.push_back(static_cast<char>((acc_ >> pending_) & 0xff));
    }
    acc_ &= (std::uint64_t{1} << pending_) - 1;
  }

  // Appends bits [from, to) of `data`.
  void append(const unsigned char* data, std::uint64_t from, std::uint64_t to) {
    // Up to the next byte boundary of the source.
    const int lead = static_cast<int>(std::min<std::uint64_t>((8 - from % 8) % 8, to - from));
    if (lead > 0) put(readBits(data, from, lead), lead);
    from += static_cast<std::uint64_t>(lead);
    if (from == to) return;
    const unsigned char* p = data + from / 8;
    std::uint64_t whole = (to - from) / 8;
    if (pending_ == 0) {
      out_.append(reinterpret_cast<const char*>(p), whole);
    } else {
      // Shifted: each source byte splits across two output bytes.
      const int keep = pending_;
      std::size_t at = out_.size();
      out_.resize(at + whole);
      char* q = out_.data() + at;
      unsigned carry = static_cast<unsigned>(acc_);
      for (std::uint64_t i = 0; i < whole; ++i) {
        const unsigned b = p[i];
        q[i] = static_cast<char>(((carry << (8 - keep)) | (b >> keep)) & 0xff);
        carry = b & ((1u << keep) - 1);
      }
      acc_ = carry;
    }
    from += whole * 8;
    if (from < to) {
      const int tail = static_cast<int>(to - from);
      put(readBits(data, from, tail), tail);
    }
  }

  // Zero bits up to the next byte boundary.
  void padToByte() {
    if (pending_ > 0) put(0, 8 - pending_);
  }

  // The complete bytes written so far; the caller may take them away.
  std::string& bytes() noexcept { return out_; }

 private:
  std::string out_;
  std::uint64_t acc_ = 0;  // the last pending_ bits, not yet a whole byte
  int pending_ = 0;
};

}  // namespace Pellam::Compression::detail
