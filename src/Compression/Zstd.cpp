// zstd over libzstd's streaming API: ZSTD_compressStream2 (continue, flush =
// end of block, end = end of frame, content checksum on as the zstd tool
// writes it) and ZSTD_decompressStream, one frame at a time (skippable
// frames included).
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <array>
#include <string>

#include <pellam/Compression/Streams.hpp>

#include "Codec.hpp"
#include "ParallelFrames.hpp"

namespace Pellam::Compression {

namespace {

using namespace std::string_view_literals;
using detail::EncodeMode;
using Kind = CompressionException::Kind;
constexpr CompressionFormat kZstd = CompressionFormat::Zstd;
// The longest frame header the format allows (magic number included).
constexpr std::size_t kFrameHeaderMax = 18;

// libzstd's errors as the library's kinds. Each message begins with the
// words of its kind (a window this decoder will not allocate is unsupported,
// not corrupt), then libzstd's own words.
[[noreturn]] void zstdFailed(std::size_t code, bool decoding) {
  const std::string words = ZSTD_getErrorName(code);
  switch (ZSTD_getErrorCode(code)) {
    case ZSTD_error_memory_allocation:
      detail::fail(kZstd, Kind::OutOfMemory, "out of memory (" + words + ")");
    case ZSTD_error_frameParameter_windowTooLarge:
      detail::fail(
          kZstd, Kind::Unsupported,
          "unsupported: the frame needs a larger window than the decoder allows (" + words + ")");
    case ZSTD_error_parameter_unsupported:
      detail::fail(kZstd, Kind::Unsupported, "unsupported parameter (" + words + ")");
    case ZSTD_error_frameParameter_unsupported:  // a reserved bit, kept for later versions
      detail::fail(kZstd, Kind::Unsupported, "unsupported frame parameter (" + words + ")");
    case ZSTD_error_dictionary_wrong:
      if (decoding) {
        detail::fail(kZstd, Kind::NeedsDictionary,
                     "the data needs a dictionary, which was not given (" + words + ")");
      }
      break;
    default:
      break;
  }
  if (decoding) detail::fail(kZstd, Kind::CorruptData, "data is corrupt: " + words);
  detail::fail(kZstd, Kind::Internal, "compression failed: " + words);
}

class ZstdEncode final : public detail::EncodeStep {
 public:
  ZstdEncode(int level, int threads) : cctx_(ZSTD_createCCtx(), &ZSTD_freeCCtx) {
    if (!cctx_)
      detail::fail(kZstd, Kind::OutOfMemory, "out of memory: cannot create a compression context");
    set(ZSTD_c_compressionLevel, level);
    set(ZSTD_c_checksumFlag, 1);
    if (threads > 1) set(ZSTD_c_nbWorkers, threads);
  }

  bool encode(const char*& in, const char* inEnd, char*& out, char* outEnd,
              EncodeMode mode) override {
    ZSTD_inBuffer input{in, in ? static_cast<std::size_t>(inEnd - in) : 0, 0};
    ZSTD_outBuffer output{out, static_cast<std::size_t>(outEnd - out), 0};
    const ZSTD_EndDirective directive = mode == EncodeMode::Run     ? ZSTD_e_continue
                                        : mode == EncodeMode::Flush ? ZSTD_e_flush
                                                                    : ZSTD_e_end;
    const std::size_t left = ZSTD_compressStream2(cctx_.get(), &output, &input, directive);
    if (in) in += input.pos;
    out += output.pos;
    if (ZSTD_isError(left)) zstdFailed(left, false);
    if (mode == EncodeMode::Run) return input.pos == input.size && out != outEnd;
    return left == 0;
  }

 private:
  void set(ZSTD_cParameter p, int value) {
    const std::size_t rc = ZSTD_CCtx_setParameter(cctx_.get(), p, value);
    if (ZSTD_isError(rc)) zstdFailed(rc, false);
  }
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx_;
};

class ZstdDecode final : public detail::DecodeStep {
 public:
  ZstdDecode() : dctx_(ZSTD_createDCtx(), &ZSTD_freeDCtx) {
    if (!dctx_)
      detail::fail(kZstd, Kind::OutOfMemory,
                   "out of memory: cannot create a decompression context");
  }

  bool decode(const char*& in, const char* inEnd, char*& out, char* outEnd) override {
    ZSTD_inBuffer input{in, static_cast<std::size_t>(inEnd - in), 0};
    ZSTD_outBuffer output{out, static_cast<std::size_t>(outEnd - out), 0};
    if (headerSize_ < 4) refuseUnknownMagic(in, inEnd);
    const std::size_t rc = ZSTD_decompressStream(dctx_.get(), &output, &input);
    keepHeaderBytes(in, input.pos);
    in += input.pos;
    out += output.pos;
    produced_ += output.pos;
    // The streaming decoder holds one window and one block; a block that
    // does not fit is one larger than its frame allows.
    if (ZSTD_isError(rc) && ZSTD_getErrorCode(rc) == ZSTD_error_dstSize_tooSmall) {
      detail::fail(kZstd, Kind::CorruptData,
                   "data is corrupt: a block is larger than its frame's window");
    }
    if (ZSTD_isError(rc)) zstdFailed(rc, true);
    if (rc == 0) checkContentSize();
    return rc == 0;
  }
  void reset() override {
    ZSTD_DCtx_reset(dctx_.get(), ZSTD_reset_session_only);
    headerSize_ = 0;
    produced_ = 0;
  }
  detail::Follows follows(std::string_view next) const override {
    return detail::followsMagic(
        next, {{"\x28\xb5\x2f\xfd"sv, {}}, {"\x50\x2a\x4d\x18"sv, "\xf0\xff\xff\xff"sv}});
  }
  CompressionFormat format() const override { return kZstd; }

 private:
  // The streaming decoder does not hold a frame to the content size its
  // header declares (the one-shot decoder does), so the first bytes of each
  // frame are kept to read that size back once the frame has ended.
  void keepHeaderBytes(const char* consumed, std::size_t n) {
    const std::size_t take = std::min(n, header_.size() - headerSize_);
    std::copy_n(consumed, take, header_.begin() + static_cast<std::ptrdiff_t>(headerSize_));
    headerSize_ += take;
  }
  // libzstd also reads the frames of its pre-1.0 formats, and its streaming
  // and one-shot decoders disagree on some of them; only the current frame
  // and skippable frames are taken, as the format detector does.
  void refuseUnknownMagic(const char* in, const char* inEnd) const {
    std::array<char, 4> magic{};
    std::size_t n = headerSize_;
    std::copy_n(header_.begin(), n, magic.begin());
    while (n < magic.size() && in != inEnd) magic[n++] = *in++;
    if (follows(std::string_view(magic.data(), n)) == detail::Follows::Garbage) {
      detail::fail(kZstd, Kind::CorruptData, "data is corrupt: unknown frame magic number");
    }
  }
  void checkContentSize() const {
    const unsigned long long declared = ZSTD_getFrameContentSize(header_.data(), headerSize_);
    if (declared == ZSTD_CONTENTSIZE_UNKNOWN || declared == ZSTD_CONTENTSIZE_ERROR) return;
    if (declared != produced_) {
      detail::fail(kZstd, Kind::CorruptData,
                   "data is corrupt: the frame holds " + std::to_string(produced_) +
                       " bytes where its header declares " + std::to_string(declared));
    }
  }

  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> dctx_;
  std::array<char, kFrameHeaderMax> header_{};
  std::size_t headerSize_ = 0;
  unsigned long long produced_ = 0;
};

int zstdLevel(CompressionLevel level) {
  const std::int64_t top = ZSTD_maxCLevel();
  return static_cast<int>(level._level < 1 ? 1 : level._level > top ? top : level._level);
}

}  // namespace

std::unique_ptr<detail::Decoder> detail::makeZstdDecoder() {
  return std::make_unique<FrameDecoder>(std::make_unique<ZstdDecode>());
}

OutputStream<ByteString> zstdParallel(CompressionLevel level, int threads,
                                      OutputStream<ByteString> out) {
  return detail::encoderStream(std::make_unique<detail::StepEncoder>(
                                   std::make_unique<ZstdEncode>(zstdLevel(level), threads)),
                               std::move(out));
}

OutputStream<ByteString> zstd(CompressionLevel level, OutputStream<ByteString> out) {
  return zstdParallel(level, 1, std::move(out));
}

OutputStream<ByteString> zstdFrames(CompressionLevel level, int threads,
                                    OutputStream<ByteString> out, std::int64_t frameSize) {
  return detail::encoderStream(detail::makeZstdFramesEncoder(zstdLevel(level), threads, frameSize),
                               std::move(out));
}

InputStream<ByteString> unzstd(InputStream<ByteString> in, int threads) {
  if (threads > 1)
    return detail::decoderStream(detail::makeParallelZstdDecoder(threads), std::move(in));
  return detail::decoderStream(detail::makeZstdDecoder(), std::move(in));
}

}  // namespace Pellam::Compression
