// xz over liblzma: the .xz container with CRC64 checks as the xz tool writes
// it (lzma_easy_encoder, or lzma_stream_encoder_mt with threads), decoded
// one stream at a time with stream padding between streams skipped.
//
// With threads, streams are decoded by liblzma's threaded decoder, which
// reads ahead of its output and decodes the blocks of a stream on several
// threads when their headers give their sizes (as every threaded encoder
// writes them; other streams it decodes on one). It hands out the same
// bytes and the same errors as the one-thread decoder, after the same good
// output: it keeps back what its threads have decoded until more input
// comes, or the input ends, or a flush asks for it.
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
constexpr int kMaxXzThreads = 256;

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
  // LZMA_STREAM_INIT makes lzma_end valid even if no coder was ever started, as when a constructor
  // throws after a failed start.
  lzma_stream s = LZMA_STREAM_INIT;
  LzmaStream() = default;
  ~LzmaStream() { lzma_end(&s); }
  // A copy would share the internal state pointer, and both destructors would then free it.
  LzmaStream(const LzmaStream&) = delete;
  LzmaStream& operator=(const LzmaStream&) = delete;

  // Lends the caller's buffers to liblzma for one call, then moves in and out past what was
  // consumed and written, whatever code is returned.
  lzma_ret code(const char*& in, const char* inEnd, char*& out, char* outEnd, lzma_action action) {
    s.next_in = reinterpret_cast<const std::uint8_t*>(in);
    // A flush or finish comes from StepEncoder with null pointers. The input count is then 0 on
    // every repeat, as liblzma requires: it must not change while such an action is under way.
    s.avail_in = in ? static_cast<std::size_t>(inEnd - in) : 0;
    s.next_out = reinterpret_cast<std::uint8_t*>(out);
    s.avail_out = static_cast<std::size_t>(outEnd - out);
    const lzma_ret rc = lzma_code(&s, action);
    if (in) in = reinterpret_cast<const char*>(s.next_in);
    out = reinterpret_cast<char*>(s.next_out);
    // Forgetting the input keeps no pointer into a chunk that the caller may reuse. The unconsumed
    // rest is passed in again through in.
    s.next_in = nullptr;
    s.avail_in = 0;
    return rc;
  }
};

class XzEncode final : public detail::EncodeStep {
 public:
  // The thread count decides between two liblzma encoders here, and threaded_ remembers the choice
  // because they accept different flush actions.
  XzEncode(std::uint32_t preset, int threads) : threaded_(threads > 1) {
    lzma_ret rc;
    if (threaded_) {
      // Zeroed fields select liblzma's defaults: a block size derived from the preset, and no
      // timeout on waiting for the workers.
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
    // A finished flush is reported with this code too, not just the end of the stream; after a
    // flush the encoder accepts LZMA_RUN again.
    if (rc == LZMA_STREAM_END) return true;
    if (rc == LZMA_BUF_ERROR) return out != outEnd;  // nothing left to do
    if (rc != LZMA_OK) lzmaFailed(rc, "compression failed");
    // While running, spare output room with the input used up means that the call is done. A full
    // chunk may hide more pending output, so it gives false. For a flush or finish, LZMA_OK means
    // the same action must be repeated.
    return mode == EncodeMode::Run && in == inEnd && out != outEnd;
  }

 private:
  LzmaStream z_;
  bool threaded_;
};

class XzDecode final : public detail::DecodeStep {
 public:
  explicit XzDecode(int threads) : threads_(threads) { reset(); }

  bool decode(const char*& in, const char* inEnd, char*& out, char* outEnd) override {
    // The threaded decoder, told the input has ended, gives everything its
    // threads decode (LZMA_RUN would give only what they have finished).
    const lzma_ret rc = z_.code(in, inEnd, out, outEnd, inputEnded_ ? LZMA_FINISH : LZMA_RUN);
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
    lzma_ret rc;
    if (threads_ > 1) {
      lzma_mt mt{};
      mt.flags = LZMA_TELL_UNSUPPORTED_CHECK;  // no LZMA_FAIL_FAST: all good output first
      mt.threads = static_cast<std::uint32_t>(threads_);
      mt.timeout = 0;  // each call takes all its input or fills the output
      // Fewer threads where they would need more than a quarter of memory
      // (each holds a block's input and output): as the xz tool does.
      const std::uint64_t physical = lzma_physmem();
      mt.memlimit_threading = physical > 0 ? physical / 4 : std::uint64_t{1} << 30;
      mt.memlimit_stop = UINT64_MAX;
      rc = lzma_stream_decoder_mt(&z_.s, &mt);
    } else {
      rc = lzma_stream_decoder(&z_.s, UINT64_MAX, LZMA_TELL_UNSUPPORTED_CHECK);
    }
    if (rc != LZMA_OK) lzmaFailed(rc, "cannot start the decoder");
  }
  bool holdsOutput() const noexcept override { return threads_ > 1; }
  void inputEnded() override { inputEnded_ = threads_ > 1; }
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
  int threads_;
  bool inputEnded_ = false;
  LzmaStream z_;
  std::optional<int> unverifiedCheck_;  // the first stream's check that went unverified
};

// Presets run from 0 to 9, so -1 gives 0 and 12 gives 9.
std::uint32_t xzPreset(CompressionLevel level) {
  return static_cast<std::uint32_t>(level._level < 0 ? 0 : level._level > 9 ? 9 : level._level);
}

}  // namespace

std::unique_ptr<detail::Decoder> detail::makeXzDecoder(int threads) {
  return std::make_unique<FrameDecoder>(
      std::make_unique<XzDecode>(std::clamp(threads, 1, kMaxXzThreads)));
}

OutputStream<ByteString> xzParallel(CompressionLevel level, int threads,
                                    OutputStream<ByteString> out) {
  return detail::encoderStream(
      std::make_unique<detail::StepEncoder>(std::make_unique<XzEncode>(xzPreset(level), threads)),
      std::move(out));
}

// One thread selects the plain encoder, whose flush need not end the block.
OutputStream<ByteString> xz(CompressionLevel level, OutputStream<ByteString> out) {
  return xzParallel(level, 1, std::move(out));
}

InputStream<ByteString> unxz(InputStream<ByteString> in, int threads) {
  return detail::decoderStream(detail::makeXzDecoder(threads), std::move(in));
}

}  // namespace Pellam::Compression
