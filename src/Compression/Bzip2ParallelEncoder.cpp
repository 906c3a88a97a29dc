// The block-parallel bzip2 encoder: the input is cut into blocks exactly
// where libbz2 would cut it, workers compress each block with the library's
// own block encoder (Bzip2BlockEncoder.hpp), and the caller's thread joins
// the blocks' bits, in order, into ONE standard stream: the header once, the
// blocks bit after bit, the end-of-stream mark with the CRCs combined. The
// blocks depend only on their input, so the stream is the same whatever the
// thread count; it is not libbz2's bit for bit, but it decodes to the same
// bytes in every decoder.
//
// Where libbz2 cuts: it run-length codes the input into the block (a run
// of 4 to 255 equal bytes costs 5 bytes, shorter ones their length) and
// ends the block once blockMax_ coded bytes are in it; the run still open
// then begins the next block. The caller's thread follows that coding byte
// by byte, so every unit given to the workers fits one block.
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
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "../Codec/Parallel/OrderedWorkers.hpp"
#include "Bzip2Bits.hpp"
#include "Bzip2BlockEncoder.hpp"
#include "Bzip2Memory.hpp"
#include "Bzip2Private.hpp"

namespace Pellam::Compression::detail {

namespace {

class ParallelBzip2Encoder final : public Encoder {
 public:
  ParallelBzip2Encoder(int blockSize, int threads)
      : blockSize_(blockSize),
        blockMax_(std::int64_t{100000} * blockSize - 19),
        inFlightCap_(static_cast<std::int64_t>(3 * std::max(threads, 1)) * 100000 * blockSize),
        workers_(threads, 3 * static_cast<std::size_t>(std::max(threads, 1))) {}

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
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    const std::int64_t n = in.size();
    std::int64_t at = 0;
    try {
      while (at < n) {
        if (coded_ >= blockMax_) cut(sink);
        // Take bytes as libbz2 would into the current block: it stops once
        // the block holds blockMax_ run-length-coded bytes.
        std::int64_t i = at;
        while (i < n && coded_ < blockMax_) {
          i = takeWithoutRuns(p, i, n);
          if (i == n || coded_ >= blockMax_) break;
          const unsigned c = p[i++];
          if (static_cast<int>(c) != runByte_ || runLength_ == 255) {
            coded_ += runLength_ < 4 ? runLength_ : 5;
            runByte_ = static_cast<int>(c);
            runLength_ = 1;
          } else {
            ++runLength_;
          }
        }
        if (!fill_) fill_ = freshFill();
        fill_->append(in.data() + at, static_cast<std::size_t>(i - at));
        at = i;
        streamHasData_ = true;
      }
      collectDone(sink);
    } catch (...) {
      // Nothing may point into the caller's chunk after this call.
      if (at < n) unfed_ = in.drop(at).copy();
      throw;
    }
  }

  // Takes 8 bytes at a time from i while no two neighbours among them are
  // equal and the first ends the open run: each is then a run of one, coded
  // as itself, so the byte-by-byte count above would only add them up. (Text
  // has a pair of equal neighbours in about one window of 8 in three.)
  // Returns where the byte-by-byte count goes on.
  std::int64_t takeWithoutRuns(const unsigned char* p, std::int64_t i, std::int64_t n) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHighs = 0x8080808080808080u;
    while (i + 9 <= n && coded_ + 16 < blockMax_ && static_cast<int>(p[i]) != runByte_) {
      std::uint64_t here = 0, next = 0;
      std::memcpy(&here, p + i, 8);
      std::memcpy(&next, p + i + 1, 8);
      const std::uint64_t same = here ^ next;  // a zero byte: two equal neighbours
      if (((same - kOnes) & ~same & kHighs) != 0) break;
      coded_ += (runLength_ < 4 ? runLength_ : 5) + 7;
      runByte_ = static_cast<int>(p[i + 7]);
      runLength_ = 1;
      i += 8;
    }
    return i;
  }

  // The block is full: everything before the run still open goes to the
  // workers; that run begins the next block (as in libbz2).
  void cut(const Sink& sink) {
    const auto size = static_cast<std::int64_t>(fill_->size()) - runLength_;
    makeRoom(size, sink);
    std::shared_ptr<std::string> unit = std::move(fill_);
    fill_ = freshFill();
    fill_->assign(static_cast<std::size_t>(runLength_), static_cast<char>(runByte_));
    unit->resize(static_cast<std::size_t>(size));
    coded_ = 0;
    submit(std::move(unit), false);
  }

  // Room for a block of input that has no long runs, so that text is
  // gathered without growing the string.
  std::shared_ptr<std::string> freshFill() const {
    auto fill = std::make_shared<std::string>();
    fill->reserve(static_cast<std::size_t>(blockMax_ + 256));
    return fill;
  }

  // At a flush or the end: the rest, the open run too, is the last block.
  void submitRest(const Sink& sink) {
    if (coded_ >= blockMax_) cut(sink);
    makeRoom(static_cast<std::int64_t>(fill_->size()), sink);
    std::shared_ptr<std::string> unit = std::move(fill_);
    fill_.reset();
    coded_ = 0;
    runByte_ = -1;
    runLength_ = 0;
    submit(std::move(unit), true);
  }

  // Takes (and delivers) the oldest results until a unit of `size` bytes
  // fits: at most the workers' limit of units, and of input about that
  // many blocks of the level's size (a block of long runs holds far more).
  void makeRoom(std::int64_t size, const Sink& sink) {
    while (!workers_.empty() && (workers_.full() || inFlight_ + size > inFlightCap_)) {
      joinFront(sink);
    }
  }

  // With `last`, a unit that is the only work left is compressed here,
  // without starting threads.
  void submit(std::shared_ptr<std::string> unit, bool last) {
    const auto size = static_cast<std::int64_t>(unit->size());
    const int blockSize = blockSize_;
    const bool here = last && workers_.empty() && !workers_.started();
    // A worker keeps its working memory from block to block; the caller's
    // thread does not.
    workers_.submit(
        [unit, blockSize, here] {
          return bzip2EncodeBlock(unit->data(), static_cast<std::int64_t>(unit->size()), blockSize,
                                  !here);
        },
        here);
    sizes_.push_back(size);
    inFlight_ += size;
  }

  void collectDone(const Sink& sink) {
    while (!workers_.empty() && workers_.frontDone()) joinFront(sink);
  }

  void joinFront(const Sink& sink) {
    Bzip2Block b;
    inFlight_ -= sizes_.front();
    sizes_.pop_front();
    try {
      b = workers_.take();
    } catch (...) {
      // The unit is lost, and with it the stream.
      failed_ = std::current_exception();
      workers_.drop();
      throw;
    }
    if (!headerWritten_) writeHeader();
    out_.append(reinterpret_cast<const unsigned char*>(b.stream.data()), b.from, b.to);
    combined_ = bzip2Combine(combined_, b.crc);
    if (static_cast<std::int64_t>(out_.bytes().size()) >= kOutputChunkSize) moveOut();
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
    if (fill_ && !fill_->empty()) submitRest(sink);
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
  const std::int64_t blockMax_;     // libbz2's limit of run-length-coded bytes a block
  const std::int64_t inFlightCap_;  // input bytes on the workers or waiting to be joined
  // The block being filled, and libbz2's run-length coding of it so far: the
  // coded bytes of the runs closed, and the run still open.
  std::shared_ptr<std::string> fill_;
  std::int64_t coded_ = 0;
  int runByte_ = -1;
  int runLength_ = 0;
  std::deque<std::int64_t> sizes_;  // the input size of each unit on the workers
  std::int64_t inFlight_ = 0;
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
  OrderedWorkers<Bzip2Block> workers_;  // last: joined before the rest goes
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
