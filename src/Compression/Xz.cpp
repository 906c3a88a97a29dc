// xz over liblzma: the .xz container with CRC64 checks as the xz tool writes
// it (lzma_easy_encoder, or lzma_stream_encoder_mt with threads), decoded
// one stream at a time with stream padding between streams skipped.
//
// A stream whose check is of a type liblzma cannot compute (the format
// reserves IDs for checks yet to come) is decoded as the xz tool decodes it,
// unverified; since its data cannot be vouched for, the decompressor says so
// with an Unverified error at the end, after the last byte of every stream.
#include <lzma.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <pellam/Compression/Streams.hpp>

#include "Codec.hpp"

namespace Pellam::Compression {

namespace {

using detail::EncodeMode;
using Kind = CompressionException::Kind;
constexpr CompressionFormat kXz = CompressionFormat::Xz;

[[noreturn]] void lzmaFailed(lzma_ret rc, const char* what) {
  switch (rc) {
    case LZMA_MEM_ERROR:
      detail::fail(kXz, Kind::OutOfMemory, std::string(what) + ": out of memory");
    case LZMA_OPTIONS_ERROR:
      detail::fail(kXz, Kind::Unsupported, std::string(what) + ": unsupported options");
    case LZMA_UNSUPPORTED_CHECK:
      detail::fail(kXz, Kind::Unsupported, std::string(what) + ": unsupported integrity check");
    case LZMA_FORMAT_ERROR:
      detail::fail(kXz, Kind::CorruptData,
                   std::string(what) + ": data is corrupt: not in xz format");
    case LZMA_DATA_ERROR:
      detail::fail(kXz, Kind::CorruptData, std::string(what) + ": data is corrupt");
    default:
      detail::fail(kXz, Kind::Internal,
                   std::string(what) + ": liblzma error " + std::to_string(rc));
  }
}

// One lzma_stream, ended when the owner is destroyed.
struct LzmaStream {
  lzma_stream s = LZMA_STREAM_INIT;
  LzmaStream() = default;
  ~LzmaStream() { lzma_end(&s); }
  LzmaStream(const LzmaStream&) = delete;
  LzmaStream& operator=(const LzmaStream&) = delete;

  lzma_ret code(const char*& in, const char* inEnd, char*& out, char* outEnd, lzma_action action) {
    s.next_in = reinterpret_cast<const std::uint8_t*>(in);
    s.avail_in = in ? static_cast<std::size_t>(inEnd - in) : 0;
    s.next_out = reinterpret_cast<std::uint8_t*>(out);
    s.avail_out = static_cast<std::size_t>(outEnd - out);
    const lzma_ret rc = lzma_code(&s, action);
    if (in) in = reinterpret_cast<const char*>(s.next_in);
    out = reinterpret_cast<char*>(s.next_out);
    s.next_in = nullptr;
    s.avail_in = 0;
    return rc;
  }
};

class XzEncode final : public detail::EncodeStep {
 public:
  XzEncode(std::uint32_t preset, int threads) : threaded_(threads > 1) {
    lzma_ret rc;
    if (threaded_) {
      lzma_mt mt{};
      mt.threads = static_cast<std::uint32_t>(threads);
      mt.preset = preset;
      mt.check = LZMA_CHECK_CRC64;
      rc = lzma_stream_encoder_mt(&z_.s, &mt);
    } else {
      rc = lzma_easy_encoder(&z_.s, preset, LZMA_CHECK_CRC64);
    }
    if (rc != LZMA_OK) lzmaFailed(rc, "cannot start the encoder");
  }

  bool encode(const char*& in, const char* inEnd, char*& out, char* outEnd,
              EncodeMode mode) override {
    // The threaded encoder has no sync flush; a full flush (which also ends
    // the block) is decodable as far as it went too.
    const lzma_action action = mode == EncodeMode::Run ? LZMA_RUN
                               : mode == EncodeMode::Flush
                                   ? (threaded_ ? LZMA_FULL_FLUSH : LZMA_SYNC_FLUSH)
                                   : LZMA_FINISH;
    const lzma_ret rc = z_.code(in, inEnd, out, outEnd, action);
    if (rc == LZMA_STREAM_END) return true;
    if (rc == LZMA_BUF_ERROR) return out != outEnd;  // nothing left to do
    if (rc != LZMA_OK) lzmaFailed(rc, "compression failed");
    return mode == EncodeMode::Run && in == inEnd && out != outEnd;
  }

 private:
  LzmaStream z_;
  bool threaded_;
};

class XzDecode final : public detail::DecodeStep {
 public:
  XzDecode() { reset(); }

  bool decode(const char*& in, const char* inEnd, char*& out, char* outEnd) override {
    const lzma_ret rc = z_.code(in, inEnd, out, outEnd, LZMA_RUN);
    if (rc == LZMA_STREAM_END) return true;
    if (rc == LZMA_UNSUPPORTED_CHECK) {  // told once, after the header; decoding goes on
      if (!unverifiedCheck_) unverifiedCheck_ = lzma_get_check(&z_.s);
      return false;
    }
    if (rc == LZMA_OK || rc == LZMA_BUF_ERROR) return false;  // BUF_ERROR: wants more input
    lzmaFailed(rc, "decompression failed");
  }
  void reset() override {
    // No memory limit: the library does not cap what a stream may need.
    const lzma_ret rc = lzma_stream_decoder(&z_.s, UINT64_MAX, LZMA_TELL_UNSUPPORTED_CHECK);
    if (rc != LZMA_OK) lzmaFailed(rc, "cannot start the decoder");
  }
  detail::Follows follows(std::string_view next) const override {
    // Stream padding: null bytes, four at a time.
    const std::size_t zeros = static_cast<std::size_t>(
        std::find_if(next.begin(), next.end(), [](char c) { return c != 0; }) - next.begin());
    if (zeros >= 4) return detail::Follows::Padding;
    if (zeros > 0 && zeros == next.size()) return detail::Follows::NeedMore;
    return detail::followsMagic(next, {{std::string_view("\xfd\x37\x7a\x58\x5a\x00", 6), {}}});
  }
  std::size_t paddingSize() const override { return 4; }
  CompressionFormat format() const override { return kXz; }
  void endOfInput() const override {
    if (!unverifiedCheck_) return;
    detail::fail(kXz, Kind::Unverified,
                 "the data was decoded but not verified: its integrity check is of a type (ID " +
                     std::to_string(*unverifiedCheck_) + ") that this build cannot compute");
  }

 private:
  LzmaStream z_;
  std::optional<int> unverifiedCheck_;  // the first stream's check that went unverified
};

std::uint32_t xzPreset(CompressionLevel level) {
  return static_cast<std::uint32_t>(level._level < 0 ? 0 : level._level > 9 ? 9 : level._level);
}

}  // namespace

std::unique_ptr<detail::Decoder> detail::makeXzDecoder() {
  return std::make_unique<FrameDecoder>(std::make_unique<XzDecode>());
}

OutputStream<ByteString> xzParallel(CompressionLevel level, int threads,
                                    OutputStream<ByteString> out) {
  return detail::encoderStream(
      std::make_unique<detail::StepEncoder>(std::make_unique<XzEncode>(xzPreset(level), threads)),
      std::move(out));
}

OutputStream<ByteString> xz(CompressionLevel level, OutputStream<ByteString> out) {
  return xzParallel(level, 1, std::move(out));
}

InputStream<ByteString> unxz(InputStream<ByteString> in) {
  return detail::decoderStream(detail::makeXzDecoder(), std::move(in));
}

}  // namespace Pellam::Compression
