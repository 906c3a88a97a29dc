// lz4 frames on worker threads: a frame is sized from its descriptor and
// its block sizes (nothing decoded) and decoded whole by liblz4's frame
// decoder on a worker; compression cuts the input into frames of one
// 4 MiB block each, with the one-thread encoder's preferences.
#include <lz4frame.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "ParallelFrames.hpp"

namespace Pellam::Compression::detail {

namespace {

using namespace std::string_view_literals;
constexpr std::int64_t kFrameInput = 4 << 20;

struct DCtx {
  LZ4F_dctx* ctx = nullptr;
  DCtx() {
    if (LZ4F_isError(LZ4F_createDecompressionContext(&ctx, LZ4F_VERSION))) ctx = nullptr;
  }
  ~DCtx() { LZ4F_freeDecompressionContext(ctx); }
};

constexpr std::uint32_t kMagic = 0x184D2204u;

// The most a whole frame (as sized below) decodes to: its largest block
// size for every block.
std::int64_t lz4OutputBound(std::string_view b) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data());
  const unsigned flg = p[4];
  const std::int64_t maxBlock = std::int64_t{1} << (8 + 2 * ((p[5] >> 4) & 7));
  std::size_t pos = 4 + 2 + ((flg & 0x08) ? 8 : 0) + ((flg & 0x01) ? 4 : 0) + 1;
  std::int64_t bound = 0;
  while (pos + 4 <= b.size()) {
    const std::uint32_t word = le32(p + pos);
    if (word == 0) break;
    bound += maxBlock;
    pos += 4 + (word & 0x7FFFFFFFu) + ((flg & 0x10) ? 4 : 0);
  }
  return bound;
}

class Lz4Frames final : public FrameFormat {
 public:
  std::int64_t frameSize(const Gathered& bytes) const override {
    unsigned char b[8];
    if (!bytes.copy(0, b, 4)) return 0;
    const std::uint32_t magic = le32(b);
    if (isSkippableMagic(magic)) return skippableFrameSize(bytes);
    if (magic != kMagic) return -1;
    if (!bytes.copy(4, b, 2)) return 0;
    const unsigned flg = b[0];
    const unsigned bd = b[1];
    if ((flg >> 6) != 1 || (flg & 0x02) != 0 || (bd & 0x8F) != 0) return -1;
    const unsigned sizeId = (bd >> 4) & 7;
    if (sizeId < 4) return -1;
    const std::int64_t maxBlock = std::int64_t{1} << (8 + 2 * sizeId);
    const bool blockChecksum = (flg & 0x10) != 0;
    const bool contentChecksum = (flg & 0x04) != 0;
    std::int64_t pos = 4 + 2 + ((flg & 0x08) ? 8 : 0) + ((flg & 0x01) ? 4 : 0) + 1;
    for (;;) {
      if (!bytes.copy(pos, b, 4)) return 0;
      const std::uint32_t word = le32(b);
      pos += 4;
      if (word == 0) break;
      const std::int64_t size = word & 0x7FFFFFFFu;
      if (size > maxBlock) return -1;
      pos += size + (blockChecksum ? 4 : 0);
    }
    if (contentChecksum) pos += 4;
    return pos <= bytes.size() ? pos : 0;
  }

  bool skippable(const unsigned char* magic) const override {
    return isSkippableMagic(le32(magic));
  }

  // A whole block per block header, which liblz4 decodes blocks into directly.
  std::int64_t outputBound(std::string_view frame) const override { return lz4OutputBound(frame); }

  std::int64_t decodeFrame(std::string_view frame, char* out, std::int64_t room) const override {
    thread_local DCtx d;
    if (!d.ctx) throw std::bad_alloc();
    LZ4F_resetDecompressionContext(d.ctx);
    char* next = out;
    char* const end = out + room;
    const char* in = frame.data();
    const char* const inEnd = in + frame.size();
    for (;;) {
      std::size_t outSize = static_cast<std::size_t>(end - next);
      std::size_t inSize = static_cast<std::size_t>(inEnd - in);
      const std::size_t rc = LZ4F_decompress(d.ctx, next, &outSize, in, &inSize, nullptr);
      if (LZ4F_isError(rc)) throw std::runtime_error(LZ4F_getErrorName(rc));
      in += inSize;
      next += outSize;
      if (rc == 0) break;
      if ((in == inEnd || next == end) && outSize == 0 && inSize == 0) {
        throw std::runtime_error("frame cut short");
      }
    }
    if (in != inEnd) throw std::runtime_error("frame longer than sized");
    return next - out;
  }

  std::unique_ptr<Decoder> serialDecoder() const override { return makeLz4Decoder(); }
  ByteString emptyFrame() const override { return ByteString("\x50\x2a\x4d\x18\0\0\0\0"sv); }
};

}  // namespace

std::unique_ptr<Decoder> makeParallelLz4Decoder(int threads) {
  return makeParallelFrameDecoder(std::make_unique<Lz4Frames>(), threads);
}

std::unique_ptr<Encoder> makeLz4FramesEncoder(int level, int threads) {
  FrameCompressor compress = [level](const char* data, std::int64_t size) {
    LZ4F_preferences_t prefs{};
    prefs.compressionLevel = level;
    prefs.frameInfo.blockSizeID = LZ4F_max4MB;
    prefs.frameInfo.blockMode = LZ4F_blockIndependent;
    prefs.frameInfo.contentChecksumFlag = LZ4F_contentChecksumEnabled;
    // Straight into the frame's own storage, of the bound's size: the pages
    // past what the frame fills are never touched, so they cost nothing.
    const std::size_t bound = LZ4F_compressFrameBound(static_cast<std::size_t>(size), &prefs);
    ByteStorage storage = ByteString::allocate(static_cast<std::int64_t>(bound));
    char* const begin = storage.get();
    const std::size_t n =
        LZ4F_compressFrame(begin, bound, data, static_cast<std::size_t>(size), &prefs);
    if (LZ4F_isError(n)) {
      fail(CompressionFormat::Lz4, CompressionException::Kind::Internal,
           std::string("compression failed: ") + LZ4F_getErrorName(n));
    }
    return ByteString(std::move(storage), begin, static_cast<std::int64_t>(n));
  };
  return makeParallelFrameEncoder(std::move(compress), kFrameInput, threads);
}

}  // namespace Pellam::Compression::detail
