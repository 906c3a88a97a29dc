// The streams chosen by format, and the detecting decompressor: a decoder
// that holds the first chunks until their first bytes tell the format, then
// hands them, in order, to that format's decoder (or passes them through).
#include <deque>
#include <pellam/Compression/Streams.hpp>
#include <pellam/Zlib/Compression.hpp>
#include <pellam/Zlib/ParallelCompression.hpp>

#include "../Zlib/InflaterBackend.hpp"
#include "../Zlib/MemberInflater.hpp"
#include "../Zlib/SpeculativeInflater.hpp"
#include "Bzip2Private.hpp"
#include "Codec.hpp"
#include "ParallelFrames.hpp"

namespace Pellam::Compression {

namespace detail {

std::unique_ptr<Decoder> makeDecoder(CompressionFormat format, int threads) {
  switch (format) {
    case CompressionFormat::Gzip:
      if (threads > 1) return Zlib::detail::makeMemberInflater(threads);
      return Zlib::detail::makeInflater(gzipBits);
    case CompressionFormat::Zlib:
      if (threads > 1)
        return Zlib::detail::makeSpeculativeInflater(threads, compressBits,
                                                     Zlib::detail::kDefaultInflateBackend);
      return Zlib::detail::makeInflater(compressBits);
    case CompressionFormat::Zstd:
      if (threads > 1) return makeParallelZstdDecoder(threads);
      return makeZstdDecoder();
    case CompressionFormat::Xz:
      return makeXzDecoder(threads);
    case CompressionFormat::Bzip2:
      if (threads > 1) return makeParallelBzip2Decoder(threads);
      return makeBzip2Decoder();
    case CompressionFormat::Lz4:
      if (threads > 1) return makeParallelLz4Decoder(threads);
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
  DetectingDecoder(UnknownInput unknown, int threads) : unknown_(unknown), threads_(threads) {}

  void feed(ByteString in) override {
    if (inner_) {
      inner_->feed(std::move(in));
      return;
    }
    look(in.view());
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

  bool drainsAfterEnd() const noexcept override { return inner_ && inner_->drainsAfterEnd(); }

  void endInput() override {
    if (inner_) {
      inner_->endInput();
      return;
    }
    if (head_.empty() && !sawSkippable_) return;  // empty input: an empty stream
    // Too short for any magic number: in no known format, unless all of it
    // is skippable frames.
    decide(true);
    if (!inner_ || failed_) return;
    if (passing_) {
      // The bytes held are fewer than a magic number (after any skippable
      // frames); handed out at once.
      std::string bytes;
      for (const ByteString& c : held_) bytes.append(c.view());
      held_.clear();
      inner_.reset();
      tail_ = ByteString(bytes);
      return;
    }
    // Skippable frames alone decode to nothing; their reader sees them all,
    // so that a cut one is reported by its finish.
    for (ByteString& c : held_) {
      inner_->feed(std::move(c));
      while (inner_->pop()) {
      }
    }
    held_.clear();
    inner_->endInput();
  }

 private:
  // Gathers what detectFormat judges. Skippable frames tell no format and
  // are passed over as they arrive (only their headers are gathered), so
  // head_ holds the first bytes after them.
  void look(std::string_view v) {
    while (!v.empty()) {
      if (skip_ > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, v.size()));
        skip_ -= n;
        v.remove_prefix(n);
        continue;
      }
      if (head_.size() >= kSkippableHeaderBytes) return;  // enough to judge
      const std::size_t n = std::min(v.size(), kSkippableHeaderBytes - head_.size());
      head_.append(v.substr(0, n));
      v.remove_prefix(n);
      const std::optional<std::uint64_t> size = skippableFrameSize(head_);
      if (size && *size > 0) {
        skip_ = *size - head_.size();
        head_.clear();
        sawSkippable_ = true;
      }
    }
  }

  void decide(bool complete) {
    if (complete && head_.empty() && sawSkippable_) {
      // Nothing but skippable frames (the last maybe cut): zstd's reader
      // reads them as nothing, or reports the cut.
      inner_ = detail::makeDecoder(CompressionFormat::Zstd);
      return;
    }
    const DetectedFormat d = detectFormat(head_, complete);
    if (d.detection == Detection::NeedMore) return;
    if (d.detection == Detection::Found) {
      inner_ = detail::makeDecoder(d.format, threads_);
    } else if (unknown_ == UnknownInput::PassThrough) {
      inner_ = std::make_unique<PassThrough>();
      passing_ = true;
    } else {
      failed_ = std::make_exception_ptr(CompressionException(
          CompressionException::Kind::UnknownFormat, "the data is in no known compressed format"));
      held_.clear();
      inner_ = std::make_unique<PassThrough>();  // never read: failed_ comes first
    }
  }

  UnknownInput unknown_;
  int threads_;
  std::unique_ptr<Decoder> inner_;
  std::string head_;        // the first bytes after skippable frames, until the format is known
  std::uint64_t skip_ = 0;  // bytes of a skippable frame still to pass over
  bool sawSkippable_ = false;
  bool passing_ = false;         // inner_ hands the input out unchanged
  std::deque<ByteString> held_;  // the chunks fed before, not yet given to inner_
  ByteString tail_;              // a short unknown input, handed out at the end
  std::exception_ptr failed_;
};

}  // namespace

OutputStream<ByteString> compressor(CompressionFormat format, CompressionLevel level,
                                    OutputStream<ByteString> out, int threads) {
  switch (format) {
    case CompressionFormat::Gzip:
      if (threads > 1) return Zlib::gzipMembers(level, threads, std::move(out));
      return Zlib::gzip(level, std::move(out));
    case CompressionFormat::Zlib:
      if (threads > 1) return Zlib::compressParallel(level, threads, std::move(out));
      return Zlib::compress(level, std::move(out));
    case CompressionFormat::Zstd:
      return zstdParallel(level, threads, std::move(out));
    case CompressionFormat::Xz:
      return xzParallel(level, threads, std::move(out));
    case CompressionFormat::Bzip2:
      return bzip2Parallel(level, threads, std::move(out));
    case CompressionFormat::Lz4:
      return lz4Parallel(level, threads, std::move(out));
  }
  detail::fail(format, CompressionException::Kind::Internal, "no encoder for this format");
}

InputStream<ByteString> decompressor(CompressionFormat format, InputStream<ByteString> in,
                                     int threads) {
  return detail::decoderStream(detail::makeDecoder(format, threads), std::move(in));
}

InputStream<ByteString> decompressAny(InputStream<ByteString> in, UnknownInput unknown,
                                      int threads) {
  return detail::decoderStream(std::make_unique<DetectingDecoder>(unknown, threads), std::move(in));
}

}  // namespace Pellam::Compression
