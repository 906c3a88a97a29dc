// bzip2 over libbz2. bzip2 has no flush that a reader can decode up to (a
// flushed block's last bits stay in the encoder until the stream ends), so
// a flush ends the current stream and the next data starts another: the
// output is then a series of concatenated streams, which is valid bzip2.
#include <bzlib.h>

#include <algorithm>
#include <climits>
#include <pellam/Compression/Streams.hpp>

#include "Bzip2Private.hpp"
#include "Codec.hpp"

namespace Pellam::Compression {

void detail::bzip2Failed(int rc, const char* what) {
  switch (rc) {
    case BZ_MEM_ERROR:
      detail::fail(CompressionFormat::Bzip2, CompressionException::Kind::OutOfMemory,
                   std::string(what) + ": out of memory");
    case BZ_DATA_ERROR:
      detail::fail(CompressionFormat::Bzip2, CompressionException::Kind::CorruptData,
                   std::string(what) + ": data is corrupt");
    case BZ_DATA_ERROR_MAGIC:
      detail::fail(CompressionFormat::Bzip2, CompressionException::Kind::CorruptData,
                   std::string(what) + ": not in bzip2 format");
    default:
      detail::fail(CompressionFormat::Bzip2, CompressionException::Kind::Internal,
                   std::string(what) + ": libbz2 error " + std::to_string(rc));
  }
}

namespace {

using namespace std::string_view_literals;
using detail::EncodeMode;
using Kind = CompressionException::Kind;
constexpr CompressionFormat kBzip2 = CompressionFormat::Bzip2;

// libbz2 counts in unsigned int.
constexpr std::ptrdiff_t kMaxSlice = std::ptrdiff_t{1} << 30;

void point(bz_stream& s, const char* in, const char* inEnd, char* out, char* outEnd) {
  s.next_in = const_cast<char*>(in);  // libbz2 only reads next_in
  // At most 2^30 bytes are offered at a time, so that the count fits an unsigned; the caller's in
  // pointer shows how far libbz2 got, and the rest goes in with a later call. A null in means no
  // input.
  s.avail_in = in ? static_cast<unsigned>(std::min(inEnd - in, kMaxSlice)) : 0;
  s.next_out = out;
  s.avail_out = static_cast<unsigned>(outEnd - out);
}

class Bzip2Encode final : public detail::EncodeStep {
 public:
  explicit Bzip2Encode(int blockSize) : blockSize_(blockSize) { start(); }
  ~Bzip2Encode() override { BZ2_bzCompressEnd(&s_); }
  // libbz2's state points back to its bz_stream and rejects a stream at another address, so the
  // object has to stay where it was built.
  Bzip2Encode(const Bzip2Encode&) = delete;
  Bzip2Encode& operator=(const Bzip2Encode&) = delete;

  bool encode(const char*& in, const char* inEnd, char*& out, char* outEnd,
              EncodeMode mode) override {
    if (mode == EncodeMode::Run) {
      // BZ_RUN with no input can make no progress, which libbz2 reports as a parameter error, so
      // it is not called here.
      if (in == inEnd) return out != outEnd;
      const char* from = in;
      run(in, inEnd, out, outEnd, BZ_RUN);
      if (in != from) dataInStream_ = true;
      return in == inEnd && out != outEnd;
    }
    // A flush with nothing new, or the end after a flush, adds nothing; the
    // end of an empty input still makes one (empty) stream.
    if (!dataInStream_ && (mode == EncodeMode::Flush || streamsEnded_ > 0)) return true;
    const char* none = nullptr;
    if (run(none, none, out, outEnd, BZ_FINISH) != BZ_STREAM_END) return false;
    ++streamsEnded_;
    dataInStream_ = false;
    if (mode == EncodeMode::Flush) {
      // A finished stream takes no more data, so the bytes after a flush need a new encoder. At
      // the final end none is started, and the destructor releases the old one.
      BZ2_bzCompressEnd(&s_);
      start();
    }
    return true;
  }

 private:
  void start() {
    s_ = bz_stream{};
    const int rc = BZ2_bzCompressInit(&s_, blockSize_, 0, 0);
    if (rc != BZ_OK) detail::bzip2Failed(rc, "cannot start the encoder");
  }
  int run(const char*& in, const char* inEnd, char*& out, char* outEnd, int action) {
    point(s_, in, inEnd, out, outEnd);
    const int rc = BZ2_bzCompress(&s_, action);
    if (in) in = s_.next_in;
    out = s_.next_out;
    if (rc != BZ_RUN_OK && rc != BZ_FINISH_OK && rc != BZ_STREAM_END)
      detail::bzip2Failed(rc, "compression failed");
    return rc;
  }

  bz_stream s_{};
  int blockSize_;
  bool dataInStream_ = false;
  std::int64_t streamsEnded_ = 0;
};

class Bzip2Decode final : public detail::DecodeStep {
 public:
  Bzip2Decode() { start(); }
  ~Bzip2Decode() override { BZ2_bzDecompressEnd(&s_); }
  Bzip2Decode(const Bzip2Decode&) = delete;
  Bzip2Decode& operator=(const Bzip2Decode&) = delete;

  bool decode(const char*& in, const char* inEnd, char*& out, char* outEnd) override {
    point(s_, in, inEnd, out, outEnd);
    const int rc = BZ2_bzDecompress(&s_);
    in = s_.next_in;
    out = s_.next_out;
    if (rc == BZ_STREAM_END) return true;
    if (rc != BZ_OK) detail::bzip2Failed(rc, "decompression failed");
    return false;
  }
  void reset() override {
    BZ2_bzDecompressEnd(&s_);
    start();
  }
  detail::Follows follows(std::string_view next) const override {
    return detail::followsMagic(next, {{"BZh0"sv, "\xff\xff\xff\xf0"sv}});
  }
  CompressionFormat format() const override { return kBzip2; }

 private:
  void start() {
    s_ = bz_stream{};
    const int rc = BZ2_bzDecompressInit(&s_, 0, 0);
    if (rc != BZ_OK) detail::bzip2Failed(rc, "cannot start the decoder");
  }
  bz_stream s_{};
};

}  // namespace

int detail::bzip2BlockSize(CompressionLevel level) {
  return static_cast<int>(level._level < 1 ? 1 : level._level > 9 ? 9 : level._level);
}

std::unique_ptr<detail::Decoder> detail::makeBzip2Decoder() {
  return std::make_unique<FrameDecoder>(std::make_unique<Bzip2Decode>());
}

OutputStream<ByteString> bzip2(CompressionLevel level, OutputStream<ByteString> out) {
  return detail::encoderStream(std::make_unique<detail::StepEncoder>(
                                   std::make_unique<Bzip2Encode>(detail::bzip2BlockSize(level))),
                               std::move(out));
}

InputStream<ByteString> unbzip2(InputStream<ByteString> in) {
  return detail::decoderStream(detail::makeBzip2Decoder(), std::move(in));
}

}  // namespace Pellam::Compression

namespace Pellam::Compression {

OutputStream<ByteString> bzip2Parallel(CompressionLevel level, int threads,
                                       OutputStream<ByteString> out) {
  if (threads <= 1) return bzip2(level, std::move(out));
  return detail::encoderStream(
      detail::makeParallelBzip2Encoder(detail::bzip2BlockSize(level), threads), std::move(out));
}

InputStream<ByteString> unbzip2Parallel(int threads, InputStream<ByteString> in) {
  if (threads <= 1) return unbzip2(std::move(in));
  return detail::decoderStream(detail::makeParallelBzip2Decoder(threads), std::move(in));
}

}  // namespace Pellam::Compression
