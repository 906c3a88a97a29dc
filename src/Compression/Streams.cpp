// The streams chosen by format, and the detecting decompressor: a decoder
// that holds the first chunks until their first bytes tell the format, then
// hands them, in order, to that format's decoder (or passes them through).
#include <deque>
#include <pellam/Compression/Streams.hpp>
#include <pellam/Zlib/Compression.hpp>
#include <pellam/Zlib/ParallelCompression.hpp>

#include "../Zlib/InflaterBackend.hpp"
#include "Codec.hpp"

namespace Pellam::Compression {

namespace detail {

std::unique_ptr<Decoder> makeDecoder(CompressionFormat format) {
  switch (format) {
    case CompressionFormat::Gzip:
      return Zlib::detail::makeInflater(gzipBits);
    case CompressionFormat::Zlib:
      return Zlib::detail::makeInflater(compressBits);
    case CompressionFormat::Zstd:
      return makeZstdDecoder();
    case CompressionFormat::Xz:
      return makeXzDecoder();
    case CompressionFormat::Bzip2:
      return makeBzip2Decoder();
    case CompressionFormat::Lz4:
      return makeLz4Decoder();
  }
  fail(format, CompressionException::Kind::Internal, "no decoder for this format");
}

}  // namespace detail

namespace {

using detail::Decoder;

// Input in no known format, handed out as it came.
class PassThrough final : public Decoder {
 public:
  void feed(ByteString in) override { input_ = std::move(in); }
  std::optional<ByteString> pop() override {
    if (input_.empty()) return std::nullopt;
    return std::exchange(input_, ByteString());
  }
  ByteString takePending() override { return ByteString(); }
  void finish() override {}

 private:
  ByteString input_;
};

class DetectingDecoder final : public Decoder {
 public:
  explicit DetectingDecoder(UnknownInput unknown) : unknown_(unknown) {}

  void feed(ByteString in) override {
    if (inner_) {
      inner_->feed(std::move(in));
      return;
    }
    head_.append(
        in.view().substr(0, kFormatDetectionBytes - std::min(kFormatDetectionBytes, head_.size())));
    held_.push_back(std::move(in));
    decide(false);
  }

  std::optional<ByteString> pop() override {
    if (failed_) std::rethrow_exception(failed_);
    if (!inner_) return std::nullopt;
    for (;;) {
      if (std::optional<ByteString> out = inner_->pop()) return out;
      if (held_.empty()) return std::nullopt;
      inner_->feed(std::move(held_.front()));
      held_.pop_front();
    }
  }

  ByteString takePending() override {
    if (!inner_) return std::exchange(tail_, ByteString());
    return inner_->takePending();
  }

  void finish() override {
    if (failed_) std::rethrow_exception(failed_);
    if (inner_) inner_->finish();
  }

  void endInput() override {
    if (inner_) {
      inner_->endInput();
      return;
    }
    if (head_.empty()) return;  // empty input: an empty stream
    // Too short for any magic number: in no known format.
    decide(true);
    if (inner_) {
      // The bytes held are fewer than a magic number; handed out at once.
      std::string bytes;
      for (const ByteString& c : held_) bytes.append(c.view());
      held_.clear();
      inner_.reset();
      tail_ = ByteString(bytes);
    }
  }

 private:
  void decide(bool complete) {
    const DetectedFormat d = detectFormat(head_, complete);
    if (d.detection == Detection::NeedMore) return;
    if (d.detection == Detection::Found) {
      inner_ = detail::makeDecoder(d.format);
    } else if (unknown_ == UnknownInput::PassThrough) {
      inner_ = std::make_unique<PassThrough>();
    } else {
      failed_ = std::make_exception_ptr(CompressionException(
          CompressionException::Kind::UnknownFormat, "the data is in no known compressed format"));
      held_.clear();
      inner_ = std::make_unique<PassThrough>();  // never read: failed_ comes first
    }
  }

  UnknownInput unknown_;
  std::unique_ptr<Decoder> inner_;
  std::string head_;             // the first bytes, until the format is known
  std::deque<ByteString> held_;  // the chunks fed before, not yet given to inner_
  ByteString tail_;              // a short unknown input, handed out at the end
  std::exception_ptr failed_;
};

}  // namespace

OutputStream<ByteString> compressor(CompressionFormat format, CompressionLevel level,
                                    OutputStream<ByteString> out, int threads) {
  switch (format) {
    case CompressionFormat::Gzip:
      if (threads > 1) return Zlib::gzipParallel(level, threads, std::move(out));
      return Zlib::gzip(level, std::move(out));
    case CompressionFormat::Zlib:
      if (threads > 1) return Zlib::compressParallel(level, threads, std::move(out));
      return Zlib::compress(level, std::move(out));
    case CompressionFormat::Zstd:
      return zstdParallel(level, threads, std::move(out));
    case CompressionFormat::Xz:
      return xzParallel(level, threads, std::move(out));
    case CompressionFormat::Bzip2:
      return bzip2(level, std::move(out));
    case CompressionFormat::Lz4:
      return lz4(level, std::move(out));
  }
  detail::fail(format, CompressionException::Kind::Internal, "no encoder for this format");
}

InputStream<ByteString> decompressor(CompressionFormat format, InputStream<ByteString> in) {
  return detail::decoderStream(detail::makeDecoder(format), std::move(in));
}

InputStream<ByteString> decompressAny(InputStream<ByteString> in, UnknownInput unknown) {
  return detail::decoderStream(std::make_unique<DetectingDecoder>(unknown), std::move(in));
}

}  // namespace Pellam::Compression
