// The block-parallel bzip2 encoder: the input is cut into units of about a
// block, workers compress each unit with libbz2 as a stream of its own, and
// the caller's thread takes the block bits out of those streams, in order,
// and joins them into ONE standard stream: the header once, the blocks bit
// after bit, the end-of-stream mark with the CRCs combined.
//
// A unit is split further by the worker where bzip2's run-length stage
// would not fit it into one block (long runs of a byte cost five bytes of
// block per four to 255 of input), so every libbz2 stream made here holds
// exactly one block, whose bits lie between the 32-bit header and the
// 80-bit end mark before the final padding.
//
// Flush and end keep the one-thread encoder's rules: a flush ends the
// current stream when data went into it (the next data starts a new one),
// the end of an empty input still makes one empty stream.
//
// When the sink throws it has taken the chunk it was given; the rest of the
// output waits in pending_, the input not yet taken is copied to unfed_,
// and the flush or end under way to ending_: resume, or the next call,
// completes all of that first, so the sink is offered the same chunks, each
// once.
#include <bzlib.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "Bzip2Bits.hpp"
#include "Bzip2Memory.hpp"
#include "Bzip2Private.hpp"
#include "Parallel/OrderedWorkers.hpp"

namespace Pellam::Compression::detail {

namespace {

// The most run-length-coded bytes one block holds at this level, less one:
// libbz2 starts a new block once a block holds this many.
std::int64_t blockCapacity(int blockSize) { return std::int64_t{100000} * blockSize - 19 - 1; }

// The lengths of the pieces of [data, data + n) that fit one block each.
std::vector<std::int64_t> piecesOf(const unsigned char* data, std::int64_t n, std::int64_t room) {
  std::vector<std::int64_t> pieces;
  std::int64_t start = 0, coded = 0, i = 0;
  while (i < n) {
    std::int64_t run = 1;
    while (i + run < n && run < 255 && data[i + run] == data[i]) ++run;
    const std::int64_t cost = run < 4 ? run : 5;
    if (coded + cost > room) {
      pieces.push_back(i - start);
      start = i;
      coded = 0;
    }
    coded += cost;
    i += run;
  }
  if (i > start) pieces.push_back(i - start);
  return pieces;
}

std::vector<Bzip2Block> compressUnit(const ByteString& unit, int blockSize) {
  std::vector<Bzip2Block> blocks;
  const auto* data = reinterpret_cast<const unsigned char*>(unit.data());
  std::int64_t at = 0;
  for (std::int64_t n : piecesOf(data, unit.size(), blockCapacity(blockSize))) {
    blocks.push_back(bzip2OneBlock(unit.data() + at, n, blockSize));
    at += n;
  }
  return blocks;
}

class ParallelBzip2Encoder final : public Encoder {
 public:
  ParallelBzip2Encoder(int blockSize, int threads)
      : blockSize_(blockSize), unitSize_(blockCapacity(blockSize)), workers_(threads) {}

  void feed(const ByteString& in, const Sink& sink) override {
    resume(sink);
    feedFrom(in, sink);
  }
  void flush(const Sink& sink) override {
    resume(sink);
    end(EncodeMode::Flush, sink);
  }
  void finish(const Sink& sink) override {
    resume(sink);
    end(EncodeMode::Finish, sink);
  }
  void resume(const Sink& sink) override {
    if (failed_) std::rethrow_exception(failed_);
    deliver(sink);
    if (!unfed_.empty()) {
      ByteString rest = std::exchange(unfed_, ByteString());
      feedFrom(rest, sink);
    }
    if (ending_) end(*ending_, sink);
  }
  bool interrupted() const noexcept override {
    return ending_.has_value() || !unfed_.empty() || !pending_.empty() || failed_;
  }

 private:
  void feedFrom(const ByteString& in, const Sink& sink) {
    std::int64_t at = 0;
    try {
      while (at < in.size()) {
        if (fillUsed_ == unitSize_) submitFill(false, sink);
        if (!fill_) fill_ = ByteString::allocate(unitSize_);
        const std::int64_t n = std::min(in.size() - at, unitSize_ - fillUsed_);
        std::memcpy(fill_.get() + fillUsed_, in.data() + at, static_cast<std::size_t>(n));
        fillUsed_ += n;
        at += n;
        streamHasData_ = true;
      }
      collectDone(sink);
    } catch (...) {
      // Nothing may point into the caller's chunk after this call.
      if (at < in.size()) unfed_ = in.drop(at).copy();
      throw;
    }
  }

  // Hands the unit being filled to the workers, first making room by taking
  // (and delivering) the oldest results. With `last`, a unit that is the
  // only work left is compressed here, without starting threads.
  void submitFill(bool last, const Sink& sink) {
    while (workers_.full()) joinFront(sink);
    const char* data = fill_.get();
    ByteString unit(std::shared_ptr<const void>(std::move(fill_)), data, fillUsed_);
    fill_.reset();
    fillUsed_ = 0;
    const int blockSize = blockSize_;
    const bool here = last && workers_.empty() && !workers_.started();
    workers_.submit([unit, blockSize] { return compressUnit(unit, blockSize); }, here);
  }

  void collectDone(const Sink& sink) {
    while (!workers_.empty() && workers_.frontDone()) joinFront(sink);
  }

  void joinFront(const Sink& sink) {
    std::vector<Bzip2Block> blocks;
    try {
      blocks = workers_.take();
    } catch (...) {
      // The unit is lost, and with it the stream.
      failed_ = std::current_exception();
      workers_.drop();
      throw;
    }
    for (const Bzip2Block& b : blocks) {
      if (!headerWritten_) writeHeader();
      out_.append(reinterpret_cast<const unsigned char*>(b.stream.data()), b.from, b.to);
      combined_ = bzip2Combine(combined_, b.crc);
      if (static_cast<std::int64_t>(out_.bytes().size()) >= kOutputChunkSize) moveOut();
    }
    deliver(sink);
  }

  void writeHeader() {
    headerWritten_ = true;
    out_.put('B', 8);
    out_.put('Z', 8);
    out_.put('h', 8);
    out_.put(static_cast<unsigned>('0' + blockSize_), 8);
  }

  void moveOut() {
    std::string& bytes = out_.bytes();
    if (bytes.empty()) return;
    pending_.emplace_back(std::string_view(bytes));
    bytes.clear();
  }

  void deliver(const Sink& sink) {
    while (!pending_.empty()) {
      ByteString c = std::move(pending_.front());
      pending_.pop_front();  // taken by the sink even if it throws
      sink(std::move(c));
    }
  }

  void end(EncodeMode mode, const Sink& sink) {
    if (!ending_) {
      // A flush with nothing new, or the end after a flush, adds nothing;
      // the end of an empty input still makes one (empty) stream.
      if (!streamHasData_ && (mode == EncodeMode::Flush || streamsEnded_ > 0)) return;
      ending_ = mode;
      trailerDue_ = true;
    }
    if (fillUsed_ > 0) submitFill(true, sink);
    while (!workers_.empty()) joinFront(sink);
    if (trailerDue_) {
      trailerDue_ = false;
      if (!headerWritten_) writeHeader();
      out_.put(kBzip2EndMagic >> 24, 24);
      out_.put(kBzip2EndMagic & 0xffffff, 24);
      out_.put(combined_, 32);
      out_.padToByte();
      moveOut();
      ++streamsEnded_;
      streamHasData_ = false;
      headerWritten_ = false;
      combined_ = 0;
    }
    deliver(sink);
    ending_.reset();
    if (mode == EncodeMode::Finish) workers_.drop();  // no thread outlives the stream
  }

  const int blockSize_;
  const std::int64_t unitSize_;
  std::shared_ptr<char[]> fill_;  // the unit being filled: fillUsed_ bytes of unitSize_
  std::int64_t fillUsed_ = 0;
  BitWriter out_;                     // the stream's bits not yet moved out
  std::deque<ByteString> pending_;    // output not yet taken by the sink
  ByteString unfed_;                  // input the sink's failure left untaken
  std::optional<EncodeMode> ending_;  // a flush or end under way
  bool trailerDue_ = false;
  bool headerWritten_ = false;
  bool streamHasData_ = false;
  std::int64_t streamsEnded_ = 0;
  std::uint32_t combined_ = 0;
  std::exception_ptr failed_;
  OrderedWorkers<std::vector<Bzip2Block>> workers_;  // last: joined before the rest goes
};

}  // namespace

Bzip2Block bzip2OneBlock(const char* data, std::int64_t n, int blockSize) {
  Bzip2Block b;
  // One block compresses to at most its size plus a little (libbz2's bound
  // is 1% + 600 bytes for a whole stream).
  b.stream.resize(static_cast<std::size_t>(n + n / 100 + 600));
  bz_stream z{};
  Bzip2ThreadMemory::use(z);
  int rc = BZ2_bzCompressInit(&z, blockSize, 0, 0);
  if (rc != BZ_OK) bzip2Failed(rc, "cannot start the encoder");
  z.next_in = const_cast<char*>(data);  // libbz2 only reads next_in
  z.avail_in = static_cast<unsigned>(n);
  z.next_out = b.stream.data();
  z.avail_out = static_cast<unsigned>(b.stream.size());
  rc = BZ2_bzCompress(&z, BZ_FINISH);
  const unsigned outLen = static_cast<unsigned>(b.stream.size()) - z.avail_out;
  BZ2_bzCompressEnd(&z);
  if (rc != BZ_STREAM_END)
    bzip2Failed(rc == BZ_FINISH_OK ? BZ_OUTBUFF_FULL : rc, "compression failed");
  b.stream.resize(outLen);
  const auto* s = reinterpret_cast<const unsigned char*>(b.stream.data());
  const std::uint64_t bits = std::uint64_t{outLen} * 8;
  b.crc = static_cast<std::uint32_t>(readBits(s, 80, 32));
  b.from = 32;
  // The stream ends with the end mark and the combined CRC (here the block's
  // own), then up to 7 zero bits.
  for (int pad = 0; pad < 8; ++pad) {
    const std::uint64_t end = bits - static_cast<std::uint64_t>(pad) - 80;
    if ((pad == 0 || readBits(s, bits - static_cast<std::uint64_t>(pad), pad) == 0) &&
        readBits(s, end, 48) == kBzip2EndMagic && readBits(s, end + 48, 32) == b.crc) {
      b.to = end;
      return b;
    }
  }
  fail(CompressionFormat::Bzip2, CompressionException::Kind::Internal,
       "compression failed: libbz2 made a stream of an unexpected shape");
}

std::unique_ptr<Encoder> makeParallelBzip2Encoder(int blockSize, int threads) {
  return std::make_unique<ParallelBzip2Encoder>(blockSize, threads);
}

}  // namespace Pellam::Compression::detail
