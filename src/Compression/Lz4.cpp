// lz4 over liblz4's frame API: 4 MiB independent blocks with a content
// checksum, as the lz4 tool writes them. The frame compressor wants an
// output room of its bound for each call, so output is made into a staging
// buffer of that bound (a block and a little more) and copied into the
// stream's chunks; input goes in 64 KiB at a time to keep the bound small.
//
// The decoder also reads the legacy frame (lz4 -l), which liblz4's frame
// API does not: the magic number 02 21 4C 18, then blocks, each a 4-byte
// little-endian compressed size and that many bytes of one raw lz4 block of
// at most 8 MiB. It has no end mark: it ends where the input ends, or where a
// "size" larger than any block's can be is the magic number of the next
// frame, as the lz4 tool reads it.
#include <lz4.h>
#include <lz4frame.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <pellam/Compression/Streams.hpp>
#include <string>
#include <utility>
#include <vector>

#include "Codec.hpp"
#include "ParallelFrames.hpp"

namespace Pellam::Compression {

namespace {

using namespace std::string_view_literals;
using detail::EncodeMode;
using Kind = CompressionException::Kind;
constexpr CompressionFormat kLz4 = CompressionFormat::Lz4;
constexpr std::size_t kSlice = 64 * 1024;
constexpr std::string_view kLegacyMagic = "\x02\x21\x4c\x18"sv;
constexpr std::size_t kLegacyBlock = 8 << 20;  // the most a legacy block decodes to
constexpr std::uint32_t kLegacyBound = LZ4_COMPRESSBOUND(kLegacyBlock);

// liblz4's errors as the library's kinds: `kind` for most, but a failed
// allocation is out of memory and a frame of a later format version is
// unsupported, whatever the call. Each message begins with the words of its
// kind, then liblz4's name for the error. (liblz4's shared library exports
// no error codes, only their names.)
void check(std::size_t rc, Kind kind, const char* what) {
  if (!LZ4F_isError(rc)) return;
  const std::string name = LZ4F_getErrorName(rc);
  if (name == "ERROR_allocation_failed") {
    detail::fail(kLz4, Kind::OutOfMemory, "out of memory (" + name + ")");
  }
  if (name == "ERROR_headerVersion_wrong") {
    detail::fail(kLz4, Kind::Unsupported, "unsupported frame version (" + name + ")");
  }
  detail::fail(kLz4, kind, std::string(what) + ": " + name);
}

class Lz4Encode final : public detail::EncodeStep {
 public:
  explicit Lz4Encode(int level) : ctx_(nullptr, &LZ4F_freeCompressionContext) {
    LZ4F_cctx* ctx = nullptr;
    check(LZ4F_createCompressionContext(&ctx, LZ4F_VERSION), Kind::OutOfMemory,
          "out of memory: cannot create a context");
    ctx_.reset(ctx);
    prefs_.compressionLevel = level;
    prefs_.frameInfo.blockSizeID = LZ4F_max4MB;
    prefs_.frameInfo.blockMode = LZ4F_blockIndependent;
    prefs_.frameInfo.contentChecksumFlag = LZ4F_contentChecksumEnabled;
    stage_.resize(std::max<std::size_t>(LZ4F_compressBound(kSlice, &prefs_), LZ4F_HEADER_SIZE_MAX));
  }

  // Returns false when it needs more output room and true when the mode's work is done. Each turn
  // of the loop empties the stage first, then makes at most one library call to refill it.
  bool encode(const char*& in, const char* inEnd, char*& out, char* outEnd,
              EncodeMode mode) override {
    for (;;) {
      // This must come before any new library call: stageResult restarts the offsets at zero, and
      // output not yet copied would be overwritten.
      if (staged_ < stagedEnd_) {
        const std::size_t n =
            std::min<std::size_t>(stagedEnd_ - staged_, static_cast<std::size_t>(outEnd - out));
        std::memcpy(out, stage_.data() + staged_, n);
        out += n;
        staged_ += n;
        if (staged_ < stagedEnd_) return false;  // out is full
      }
      // Reached when the stage fitted exactly, such as 10 staged bytes into 10 free ones. The
      // caller must then come back with a new chunk, so true is returned only with room left.
      if (out == outEnd) return false;
      // The header is made on the first call in whichever mode, so finishing without any input
      // still gives a whole, empty frame.
      if (!begun_) {
        begun_ = true;
        stageResult(LZ4F_compressBegin(ctx_.get(), stage_.data(), stage_.size(), &prefs_));
        continue;
      }
      switch (mode) {
        case EncodeMode::Run: {
          // All input is taken, but the library may still hold part of a block; only a flush or
          // the end brings that out.
          if (in == inEnd) return true;
          // For example, 150000 bytes go in as 65536, 65536 and 18928, with the stage emptied
          // after each.
          const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(inEnd - in), kSlice);
          stageResult(
              LZ4F_compressUpdate(ctx_.get(), stage_.data(), stage_.size(), in, n, nullptr));
          in += n;
          break;
        }
        case EncodeMode::Flush:
          // Second pass: the flush was staged and has been copied out. Clearing the flag lets a
          // later flush start afresh, while leaving it set across a false return keeps one flush
          // from being requested twice.
          if (requested_) {
            requested_ = false;
            return true;
          }
          requested_ = true;
          stageResult(LZ4F_flush(ctx_.get(), stage_.data(), stage_.size(), nullptr));
          break;
        case EncodeMode::Finish:
          // Here the flag stays set, so asking to finish again adds no second frame end.
          if (requested_) return true;
          requested_ = true;
          stageResult(LZ4F_compressEnd(ctx_.get(), stage_.data(), stage_.size(), nullptr));
          break;
      }
    }
  }

 private:
  // A result of 0 is normal: the library has only buffered the input. The stage is then empty and
  // the loop moves on.
  void stageResult(std::size_t rc) {
    check(rc, Kind::Internal, "compression failed");
    staged_ = 0;
    stagedEnd_ = rc;
  }

  std::unique_ptr<LZ4F_cctx, decltype(&LZ4F_freeCompressionContext)> ctx_;
  LZ4F_preferences_t prefs_{};
  std::vector<char> stage_;
  std::size_t staged_ = 0, stagedEnd_ = 0;  // the staged output not yet copied out
  bool begun_ = false;                      // the frame header is made
  bool requested_ = false;                  // the flush (or end) is staged
};

class Lz4Decode final : public detail::DecodeStep {
 public:
  Lz4Decode() : ctx_(nullptr, &LZ4F_freeDecompressionContext) {
    LZ4F_dctx* ctx = nullptr;
    check(LZ4F_createDecompressionContext(&ctx, LZ4F_VERSION), Kind::OutOfMemory,
          "out of memory: cannot create a context");
    ctx_.reset(ctx);
  }

  bool decode(const char*& in, const char* inEnd, char*& out, char* outEnd) override {
    if (kind_ == Frame::Unknown && !tellFrame(in, inEnd)) return false;
    if (kind_ == Frame::Legacy) return decodeLegacy(in, inEnd, out, outEnd);
    std::size_t inSize = static_cast<std::size_t>(inEnd - in);
    std::size_t outSize = static_cast<std::size_t>(outEnd - out);
    const std::size_t rc = LZ4F_decompress(ctx_.get(), out, &outSize, in, &inSize, nullptr);
    in += inSize;
    out += outSize;
    check(rc, Kind::CorruptData, "data is corrupt");
    return rc == 0;
  }
  void reset() override {
    LZ4F_resetDecompressionContext(ctx_.get());
    kind_ = Frame::Unknown;
    magicSeen_ = 0;
    sizeSeen_ = 0;
    block_.clear();
    blockSize_ = 0;
    inBlock_ = false;
    decodedAt_ = decodedEnd_ = 0;
    givenBack_.clear();
  }
  detail::Follows follows(std::string_view next) const override {
    return detail::followsMagic(next, {{"\x04\x22\x4d\x18"sv, {}},
                                       {"\x50\x2a\x4d\x18"sv, "\xf0\xff\xff\xff"sv},
                                       {kLegacyMagic, {}}});
  }
  CompressionFormat format() const override { return kLz4; }
  bool completeAtInputEnd() const override {
    // Between two legacy blocks, everything decoded handed out.
    return kind_ == Frame::Legacy && magicSeen_ == kLegacyMagic.size() && sizeSeen_ == 0 &&
           !inBlock_ && decodedAt_ == decodedEnd_;
  }
  std::string takeGivenBack() override { return std::exchange(givenBack_, std::string()); }

 private:
  enum class Frame { Unknown, Modern, Legacy };

  // At a frame's start: a legacy magic number, or anything else for liblz4.
  // A start of the legacy magic cut by the end of the input is taken here.
  bool tellFrame(const char*& in, const char* inEnd) {
    while (magicSeen_ < kLegacyMagic.size() && in != inEnd && *in == kLegacyMagic[magicSeen_]) {
      ++in;
      ++magicSeen_;
    }
    if (magicSeen_ == kLegacyMagic.size()) {
      kind_ = Frame::Legacy;
      return true;
    }
    if (in == inEnd) return false;  // all agreed so far; more input tells
    if (magicSeen_ > 0) {
      // Bytes taken as the legacy magic's start that are no magic at all.
      detail::fail(kLz4, Kind::CorruptData, "data is corrupt: ERROR_frameType_unknown");
    }
    kind_ = Frame::Modern;
    return true;
  }

  bool decodeLegacy(const char*& in, const char* inEnd, char*& out, char* outEnd) {
    for (;;) {
      if (decodedAt_ < decodedEnd_) {
        const std::size_t n =
            std::min(decodedEnd_ - decodedAt_, static_cast<std::size_t>(outEnd - out));
        std::memcpy(out, decoded_.data() + decodedAt_, n);
        out += n;
        decodedAt_ += n;
        if (decodedAt_ < decodedEnd_) return false;  // out is full
      }
      if (!inBlock_) {
        const std::size_t earlier = sizeSeen_;  // taken from earlier input
        while (sizeSeen_ < size_.size() && in != inEnd) size_[sizeSeen_++] = *in++;
        if (sizeSeen_ < size_.size()) return false;
        sizeSeen_ = 0;
        std::uint32_t size = 0;
        for (std::size_t i = 0; i < size_.size(); ++i) {
          size |= static_cast<std::uint32_t>(static_cast<unsigned char>(size_[i])) << (8 * i);
        }
        if (size > kLegacyBound) {
          // The next frame's magic number: the frame ends before it.
          in -= size_.size() - earlier;
          givenBack_.assign(size_.data(), earlier);
          return true;
        }
        blockSize_ = size;
        inBlock_ = true;
      }
      const char* block = nullptr;
      if (block_.empty() && static_cast<std::size_t>(inEnd - in) >= blockSize_) {
        block = in;  // the whole block in place
        in += blockSize_;
      } else {
        const std::size_t n =
            std::min(blockSize_ - block_.size(), static_cast<std::size_t>(inEnd - in));
        block_.append(in, n);
        in += n;
        if (block_.size() < blockSize_) return false;
        block = block_.data();
      }
      if (decoded_.empty()) decoded_.resize(kLegacyBlock);
      const int n = LZ4_decompress_safe(block, decoded_.data(), static_cast<int>(blockSize_),
                                        static_cast<int>(kLegacyBlock));
      block_.clear();
      inBlock_ = false;
      if (n < 0) detail::fail(kLz4, Kind::CorruptData, "data is corrupt: a legacy block is bad");
      decodedAt_ = 0;
      decodedEnd_ = static_cast<std::size_t>(n);
      if (out == outEnd) return false;
    }
  }

  std::unique_ptr<LZ4F_dctx, decltype(&LZ4F_freeDecompressionContext)> ctx_;
  Frame kind_ = Frame::Unknown;
  // The legacy frame: how much of its magic and of a block's size was read,
  // the block being gathered when it is cut across chunks, and its output.
  std::size_t magicSeen_ = 0;
  std::array<char, 4> size_{};
  std::size_t sizeSeen_ = 0;
  std::string block_;
  std::size_t blockSize_ = 0;
  bool inBlock_ = false;
  std::vector<char> decoded_;
  std::size_t decodedAt_ = 0, decodedEnd_ = 0;
  std::string givenBack_;
};

// The bounds are applied before the cast to int, so a huge level becomes the library's maximum
// instead of wrapping; a level of -3 becomes 0.
int lz4Level(CompressionLevel level) {
  const std::int64_t top = LZ4F_compressionLevel_max();
  return static_cast<int>(level._level < 0 ? 0 : level._level > top ? top : level._level);
}

}  // namespace

std::unique_ptr<detail::Decoder> detail::makeLz4Decoder() {
  return std::make_unique<FrameDecoder>(std::make_unique<Lz4Decode>());
}

OutputStream<ByteString> lz4(CompressionLevel level, OutputStream<ByteString> out) {
  return detail::encoderStream(
      std::make_unique<detail::StepEncoder>(std::make_unique<Lz4Encode>(lz4Level(level))),
      std::move(out));
}

OutputStream<ByteString> lz4Parallel(CompressionLevel level, int threads,
                                     OutputStream<ByteString> out) {
  if (threads <= 1) return lz4(level, std::move(out));
  return detail::encoderStream(detail::makeLz4FramesEncoder(lz4Level(level), threads),
                               std::move(out));
}

InputStream<ByteString> unlz4(InputStream<ByteString> in, int threads) {
  if (threads > 1)
    return detail::decoderStream(detail::makeParallelLz4Decoder(threads), std::move(in));
  return detail::decoderStream(detail::makeLz4Decoder(), std::move(in));
}

}  // namespace Pellam::Compression
