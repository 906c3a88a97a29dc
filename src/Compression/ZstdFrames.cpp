// zstd frames on worker threads: each frame is sized by
// ZSTD_findFrameCompressedSize (which reads the frame header and the block
// headers, decoding nothing) and decoded whole on a worker, or compressed
// whole by ZSTD_compress2. Each thread keeps one context.
#include <zstd.h>
#include <zstd_errors.h>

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

std::uint32_t le32(std::string_view b) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[0])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[3])) << 24;
}

constexpr std::uint32_t kMagic = 0xFD2FB528u;
constexpr std::uint32_t kSkippableMagic = 0x184D2A50u;

class ZstdFrames final : public FrameFormat {
 public:
  std::int64_t frameSize(std::string_view bytes) const override {
    if (bytes.size() < 4) return 0;
    const std::uint32_t magic = le32(bytes);
    if (magic != kMagic && (magic & 0xFFFFFFF0u) != kSkippableMagic) return -1;
    const std::size_t n = ZSTD_findFrameCompressedSize(bytes.data(), bytes.size());
    if (ZSTD_isError(n)) return ZSTD_getErrorCode(n) == ZSTD_error_srcSize_wrong ? 0 : -1;
    return static_cast<std::int64_t>(n);
  }

  bool skippable(std::string_view frame) const override {
    return (le32(frame) & 0xFFFFFFF0u) == kSkippableMagic;
  }

  std::vector<ByteString> decodeFrame(const ByteString& frame, std::int64_t limit) const override {
    thread_local DCtx d;
    if (!d.ctx) throw std::bad_alloc();
    ZSTD_DCtx_reset(d.ctx, ZSTD_reset_session_only);
    std::vector<ByteString> out;
    OutputBuffer buffer;
    ZSTD_inBuffer input{frame.data(), static_cast<std::size_t>(frame.size()), 0};
    std::int64_t produced = 0;
    for (;;) {
      buffer.ensure();
      ZSTD_outBuffer output{buffer.next(), static_cast<std::size_t>(buffer.room()), 0};
      const std::size_t rc = ZSTD_decompressStream(d.ctx, &output, &input);
      if (ZSTD_isError(rc)) throw std::runtime_error(ZSTD_getErrorName(rc));
      buffer.advanceTo(buffer.next() + output.pos);
      produced += static_cast<std::int64_t>(output.pos);
      if (produced > limit) throw std::length_error("frame too large for a job");
      if (buffer.full()) out.push_back(buffer.take());
      if (rc == 0) break;
      if (input.pos == input.size && output.pos == 0) throw std::runtime_error("frame cut short");
    }
    if (input.pos != input.size) throw std::runtime_error("frame longer than sized");
    const unsigned long long declared =
        ZSTD_getFrameContentSize(frame.data(), static_cast<std::size_t>(frame.size()));
    if (declared != ZSTD_CONTENTSIZE_UNKNOWN &&
        declared != static_cast<unsigned long long>(produced)) {
      throw std::runtime_error("content size differs");
    }
    if (!buffer.empty()) out.push_back(buffer.take());
    return out;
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
    thread_local std::vector<char> scratch;
    if (!c.ctx)
      fail(CompressionFormat::Zstd, CompressionException::Kind::OutOfMemory,
           "out of memory: cannot create a compression context");
    ZSTD_CCtx_reset(c.ctx, ZSTD_reset_session_and_parameters);
    ZSTD_CCtx_setParameter(c.ctx, ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(c.ctx, ZSTD_c_checksumFlag, 1);
    scratch.resize(ZSTD_compressBound(static_cast<std::size_t>(size)));
    const std::size_t n =
        ZSTD_compress2(c.ctx, scratch.data(), scratch.size(), data, static_cast<std::size_t>(size));
    if (ZSTD_isError(n)) {
      fail(CompressionFormat::Zstd, CompressionException::Kind::Internal,
           std::string("compression failed: ") + ZSTD_getErrorName(n));
    }
    return ByteString(std::string_view(scratch.data(), n));
  };
  return makeParallelFrameEncoder(std::move(compress), frameSize, threads);
}

}  // namespace Pellam::Compression::detail
