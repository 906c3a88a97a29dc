// zstd frames on worker threads: each frame is sized by
// ZSTD_findFrameCompressedSize (which reads the frame header and the block
// headers, decoding nothing) and decoded whole on a worker, or compressed
// whole by ZSTD_compress2. Each thread keeps one context.
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_decompressBound, ZSTD_getFrameHeader
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "ParallelFrames.hpp"

namespace Pellam::Compression::detail {

namespace {

using namespace std::string_view_literals;

struct DCtx {
  ZSTD_DCtx* ctx = ZSTD_createDCtx();
  ~DCtx() { ZSTD_freeDCtx(ctx); }
};
struct CCtx {
  ZSTD_CCtx* ctx = ZSTD_createCCtx();
  ~CCtx() { ZSTD_freeCCtx(ctx); }
};

constexpr std::uint32_t kMagic = 0xFD2FB528u;

class ZstdFrames final : public FrameFormat {
 public:
  // The frame header's fields and the 3-byte block headers give the size;
  // the worker checks it against libzstd's own sizing.
  std::int64_t frameSize(const Gathered& bytes) const override {
    unsigned char b[8];
    if (!bytes.copy(0, b, 4)) return 0;
    const std::uint32_t magic = le32(b);
    if (isSkippableMagic(magic)) return skippableFrameSize(bytes);
    if (magic != kMagic) return -1;
    if (!bytes.copy(4, b, 1)) return 0;
    const unsigned fhd = b[0];
    if ((fhd & 0x08) != 0) return -1;  // reserved bit
    const bool singleSegment = (fhd & 0x20) != 0;
    const bool checksum = (fhd & 0x04) != 0;
    constexpr int kDictIdBytes[] = {0, 1, 2, 4};
    constexpr int kContentSizeBytes[] = {0, 2, 4, 8};
    const int fcs = (fhd >> 6) == 0 ? (singleSegment ? 1 : 0) : kContentSizeBytes[fhd >> 6];
    std::int64_t pos = 5 + (singleSegment ? 0 : 1) + kDictIdBytes[fhd & 3] + fcs;
    for (;;) {
      if (!bytes.copy(pos, b, 3)) return 0;
      const std::uint32_t header = b[0] | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16;
      const unsigned type = (header >> 1) & 3;
      const std::int64_t size = header >> 3;
      if (type == 3 || size > ZSTD_BLOCKSIZE_MAX) return -1;
      pos += 3 + (type == 1 ? 1 : size);
      if ((header & 1) != 0) break;
    }
    if (checksum) pos += 4;
    return pos <= bytes.size() ? pos : 0;
  }

  bool skippable(const unsigned char* magic) const override {
    return isSkippableMagic(le32(magic));
  }

  // The block headers give the bound; one-shot decoding into it copies
  // nothing out of a window. The one-thread decoder's window limit is kept,
  // which one-shot decoding would not need.
  std::int64_t outputBound(std::string_view frame) const override {
    if (ZSTD_findFrameCompressedSize(frame.data(), frame.size()) != frame.size()) {
      throw std::runtime_error("frame sized otherwise");
    }
    ZSTD_frameHeader header{};
    if (ZSTD_getFrameHeader(&header, frame.data(), frame.size()) != 0) {
      throw std::runtime_error("header");
    }
    if (header.windowSize > (std::uint64_t{1} << ZSTD_WINDOWLOG_LIMIT_DEFAULT)) {
      throw std::runtime_error("window larger than the one-thread decoder allows");
    }
    const unsigned long long bound = ZSTD_decompressBound(frame.data(), frame.size());
    if (bound == ZSTD_CONTENTSIZE_ERROR) throw std::runtime_error("frame not sized");
    if (bound > static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max())) {
      throw std::length_error("frame too large");
    }
    return static_cast<std::int64_t>(bound);
  }

  std::int64_t decodeFrame(std::string_view frame, char* out, std::int64_t room) const override {
    thread_local DCtx d;
    if (!d.ctx) throw std::bad_alloc();
    ZSTD_DCtx_reset(d.ctx, ZSTD_reset_session_only);
    const std::size_t n =
        ZSTD_decompressDCtx(d.ctx, room > 0 ? out : nullptr, static_cast<std::size_t>(room),
                            frame.data(), frame.size());
    if (ZSTD_isError(n)) throw std::runtime_error(ZSTD_getErrorName(n));
    return static_cast<std::int64_t>(n);
  }

  std::unique_ptr<Decoder> serialDecoder() const override { return makeZstdDecoder(); }
  ByteString emptyFrame() const override { return ByteString("\x50\x2a\x4d\x18\0\0\0\0"sv); }
};

}  // namespace

std::unique_ptr<Decoder> makeParallelZstdDecoder(int threads) {
  return makeParallelFrameDecoder(std::make_unique<ZstdFrames>(), threads);
}

std::unique_ptr<Encoder> makeZstdFramesEncoder(int level, int threads, std::int64_t frameSize) {
  FrameCompressor compress = [level](const char* data, std::int64_t size) {
    thread_local CCtx c;
    if (!c.ctx)
      fail(CompressionFormat::Zstd, CompressionException::Kind::OutOfMemory,
           "out of memory: cannot create a compression context");
    ZSTD_CCtx_reset(c.ctx, ZSTD_reset_session_and_parameters);
    ZSTD_CCtx_setParameter(c.ctx, ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(c.ctx, ZSTD_c_checksumFlag, 1);
    // Straight into the frame's own storage, of the bound's size: the pages
    // past what the frame fills are never touched, so they cost nothing.
    const std::size_t bound = ZSTD_compressBound(static_cast<std::size_t>(size));
    ByteStorage storage = ByteString::allocate(static_cast<std::int64_t>(bound));
    char* const begin = storage.get();
    const std::size_t n = ZSTD_compress2(c.ctx, begin, bound, data, static_cast<std::size_t>(size));
    if (ZSTD_isError(n)) {
      fail(CompressionFormat::Zstd, CompressionException::Kind::Internal,
           std::string("compression failed: ") + ZSTD_getErrorName(n));
    }
    return ByteString(std::move(storage), begin, static_cast<std::int64_t>(n));
  };
  return makeParallelFrameEncoder(std::move(compress), frameSize, threads);
}

}  // namespace Pellam::Compression::detail
