// What the bzip2 streams (Bzip2.cpp) share with the block-parallel bzip2
// encoder and decoder. Private to the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <pellam/Zlib/CompressionLevel.hpp>

#include "Codec.hpp"

namespace Pellam::Compression::detail {

// The library's error for a libbz2 return code, as the one-thread streams
// raise it: "bzip2: <what>: data is corrupt" and so on.
[[noreturn]] void bzip2Failed(int rc, const char* what);

// The bzip2 level (1..9, the block size in 100 kB) for a compression level.
int bzip2BlockSize(CompressionLevel level);

// One block, as libbz2 made it inside a stream of its own.
struct Bzip2Block {
  std::string stream;
  std::uint64_t from = 0, to = 0;  // the block's bits in `stream`
  std::uint32_t crc = 0;           // the CRC of the block's data
};
// Compresses [data, data + n) into a stream of one block with libbz2.
// Requires n to fit one block at this level once run-length coded.
Bzip2Block bzip2OneBlock(const char* data, std::int64_t n, int blockSize);

// The CRC a block carries of its output [data, data + n).
std::uint32_t bzip2Crc(const unsigned char* data, std::size_t n) noexcept;

// Decodes the block whose magic is at bit `from` of [data, data + size) and
// whose last bit ends right before bit `to`, in a stream of the given level:
// its output, when the block is well formed in every respect and its CRC
// matches; nothing otherwise (libbz2 then tells what is wrong with it).
std::optional<ByteString> bzip2DecodeBlock(const unsigned char* data, std::size_t size,
                                           std::uint64_t from, std::uint64_t to, int level);

std::unique_ptr<Encoder> makeParallelBzip2Encoder(int blockSize, int threads);
// Until the workers have started, input is gathered up to `startBytes`
// before any is decoded, so that a small input is decoded on the caller's
// thread once it ends (tests pass 0 to run the workers on any input).
// Tests may also pass falseEvery: the decoder then takes every multiple of
// that many bits for a block's start too, as if the block magic occurred
// there inside the data, and must still decode exactly as without.
inline constexpr std::size_t kBzip2ParallelStartBytes = 256 << 10;
std::unique_ptr<Decoder> makeParallelBzip2Decoder(int threads,
                                                  std::size_t startBytes = kBzip2ParallelStartBytes,
                                                  std::uint64_t falseEvery = 0);

}  // namespace Pellam::Compression::detail
