// The decoder behind gunzip and decompress on threads for input that
// carries no record of where to cut it (SpeculativeInflater.cpp): one gzip
// member or zlib stream of any content, decoded in stretches on worker
// threads, each begun at a block start found by trial. Output and errors
// are those of the one-thread inflater of `backend`. Private to the library.
#pragma once

#include <cstdint>
#include <memory>
#include <pellam/Zlib/Compression.hpp>

#include "../Codec/Codec.hpp"

namespace Pellam::Zlib::detail {

// Where the output came from: stretches decoded on the workers, zlib on the
// reader's thread (after a guess that failed, or where the data is bad),
// or the one-thread inflater (what is not split). For tests.
struct SpeculativeCounts {
  std::int64_t fromStretches = 0;
  std::int64_t fromZlib = 0;
  bool handedOver = false;
};

// windowBits: gzipBits or compressBits; backend: the one-thread inflater's
// (InflaterBackend.hpp); ends: how it judges the end of gzip input. chunkBytes: the compressed
// stretch a worker is given (0: the default); small values are for tests.
std::unique_ptr<Codec::detail::Decoder> makeSpeculativeInflater(
    int threads, int windowBits, InflateBackend backend, GzipEnds ends = GzipEnds::strict,
    std::int64_t chunkBytes = 0, SpeculativeCounts* counts = nullptr);

}  // namespace Pellam::Zlib::detail
