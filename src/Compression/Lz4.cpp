// lz4 over liblz4's frame API: 4 MiB independent blocks with a content
// checksum, as the lz4 tool writes them. The frame compressor wants an
// output room of its bound for each call, so output is made into a staging
// buffer of that bound (a block and a little more) and copied into the
// stream's chunks; input goes in 64 KiB at a time to keep the bound small.
#include <lz4frame.h>

#include <algorithm>
#include <cstring>
#include <pellam/Compression/Streams.hpp>
#include <vector>

#include "Codec.hpp"

namespace Pellam::Compression {

namespace {

using namespace std::string_view_literals;
using detail::EncodeMode;
using Kind = CompressionException::Kind;
constexpr CompressionFormat kLz4 = CompressionFormat::Lz4;
constexpr std::size_t kSlice = 64 * 1024;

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

  bool encode(const char*& in, const char* inEnd, char*& out, char* outEnd,
              EncodeMode mode) override {
    for (;;) {
      if (staged_ < stagedEnd_) {
        const std::size_t n =
            std::min<std::size_t>(stagedEnd_ - staged_, static_cast<std::size_t>(outEnd - out));
        std::memcpy(out, stage_.data() + staged_, n);
        out += n;
        staged_ += n;
        if (staged_ < stagedEnd_) return false;  // out is full
      }
      if (out == outEnd) return false;
      if (!begun_) {
        begun_ = true;
        stageResult(LZ4F_compressBegin(ctx_.get(), stage_.data(), stage_.size(), &prefs_));
        continue;
      }
      switch (mode) {
        case EncodeMode::Run: {
          if (in == inEnd) return true;
          const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(inEnd - in), kSlice);
          stageResult(
              LZ4F_compressUpdate(ctx_.get(), stage_.data(), stage_.size(), in, n, nullptr));
          in += n;
          break;
        }
        case EncodeMode::Flush:
          if (requested_) {
            requested_ = false;
            return true;
          }
          requested_ = true;
          stageResult(LZ4F_flush(ctx_.get(), stage_.data(), stage_.size(), nullptr));
          break;
        case EncodeMode::Finish:
          if (requested_) return true;
          requested_ = true;
          stageResult(LZ4F_compressEnd(ctx_.get(), stage_.data(), stage_.size(), nullptr));
          break;
      }
    }
  }

 private:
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
    std::size_t inSize = static_cast<std::size_t>(inEnd - in);
    std::size_t outSize = static_cast<std::size_t>(outEnd - out);
    const std::size_t rc = LZ4F_decompress(ctx_.get(), out, &outSize, in, &inSize, nullptr);
    in += inSize;
    out += outSize;
    check(rc, Kind::CorruptData, "data is corrupt");
    return rc == 0;
  }
  void reset() override { LZ4F_resetDecompressionContext(ctx_.get()); }
  detail::Follows follows(std::string_view next) const override {
    return detail::followsMagic(
        next, {{"\x04\x22\x4d\x18"sv, {}}, {"\x50\x2a\x4d\x18"sv, "\xf0\xff\xff\xff"sv}});
  }
  CompressionFormat format() const override { return kLz4; }

 private:
  std::unique_ptr<LZ4F_dctx, decltype(&LZ4F_freeDecompressionContext)> ctx_;
};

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

InputStream<ByteString> unlz4(InputStream<ByteString> in) {
  return detail::decoderStream(detail::makeLz4Decoder(), std::move(in));
}

}  // namespace Pellam::Compression
