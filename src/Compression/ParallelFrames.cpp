#include "ParallelFrames.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <exception>
#include <stdexcept>
#include <utility>

#include "../Codec/Parallel/BlockPool.hpp"
#include "../Codec/Parallel/OrderedWorkers.hpp"

namespace Pellam::Compression::detail {

namespace {

// A frame not yet whole after this many bytes goes to the one-thread
// decoder, which streams it; so does a frame whose output passes the limit
// on its worker. Together they bound what a job holds.
constexpr std::int64_t kFrameBytesLimit = 32 << 20;
constexpr std::int64_t kJobOutputLimit = 32 << 20;
// A frame's output is handed out in slices of this size: large enough that
// a consumer writing them out makes few, large writes (a file system takes
// 1 MiB in one write far faster than in eight), small enough that a frame's
// block goes back to the pool soon after its last slice is written.
constexpr std::int64_t kOutputSliceSize = 1 << 20;
// Frames in flight: a frame or two beyond one a worker keeps the workers
// busy; more only holds memory.
std::size_t inFlightLimit(int threads) {
  return static_cast<std::size_t>(std::max(threads, 1)) + 2;
}

// Takes the first n bytes of the pieces (n at most their size), as slices.
std::vector<ByteString> takeBytes(std::deque<ByteString>& pieces, std::int64_t n) {
  std::vector<ByteString> taken;
  while (n > 0) {
    ByteString& front = pieces.front();
    if (front.size() <= n) {
      n -= front.size();
      taken.push_back(std::move(front));
      pieces.pop_front();
    } else {
      taken.push_back(front.take(n));
      front.removePrefix(n);
      n = 0;
    }
  }
  return taken;
}

}  // namespace

Gathered::Gathered(const std::deque<ByteString>& pieces) : pieces_(pieces) {
  starts_.reserve(pieces.size());
  for (const ByteString& p : pieces) {
    starts_.push_back(size_);
    size_ += p.size();
  }
}

bool Gathered::copy(std::int64_t at, unsigned char* out, std::int64_t n) const {
  if (at < 0 || n > size_ - at) return false;
  auto i = static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), at) -
                                    starts_.begin() - 1);
  while (n > 0) {
    const ByteString& p = pieces_[i];
    const std::int64_t from = at - starts_[i];
    const std::int64_t k = std::min(n, p.size() - from);
    std::copy_n(p.data() + from, k, out);
    out += k;
    at += k;
    n -= k;
    ++i;
  }
  return true;
}

std::int64_t skippableFrameSize(const Gathered& bytes) {
  unsigned char header[8];
  if (!bytes.copy(0, header, 8)) return 0;
  const std::int64_t n = 8 + static_cast<std::int64_t>(le32(header + 4));
  return n <= bytes.size() ? n : 0;
}

namespace {

// A frame decoded on a worker: its output, the first `size` bytes of `block`.
struct DecodedFrame {
  std::shared_ptr<char> block;
  std::int64_t size = 0;
};

// Decodes one frame on a worker, into a block of the pool. A frame that
// came in several pieces is first joined in a block of the pool too, which
// goes back to it as soon as the frame is decoded.
DecodedFrame decodeOnWorker(const FrameFormat& format, BlockPool& pool,
                            const std::vector<ByteString>& frame) {
  std::shared_ptr<char> joined;
  std::string_view bytes;
  if (frame.size() == 1) {
    bytes = frame.front().view();
  } else {
    std::int64_t n = 0;
    for (const ByteString& b : frame) n += b.size();
    joined = pool.take(n);
    char* at = joined.get();
    for (const ByteString& b : frame) {
      std::memcpy(at, b.data(), static_cast<std::size_t>(b.size()));
      at += b.size();
    }
    bytes = std::string_view(joined.get(), static_cast<std::size_t>(n));
  }
  const std::int64_t bound = format.outputBound(bytes);
  if (bound > kJobOutputLimit) throw std::length_error("frame too large for a job");
  DecodedFrame out;
  out.block = pool.take(bound);
  out.size = format.decodeFrame(bytes, out.block.get(), bound);
  return out;
}

class ParallelFrameDecoder final : public Decoder {
 public:
  ParallelFrameDecoder(std::unique_ptr<FrameFormat> format, int threads)
      : format_(std::move(format)),
        // Two blocks a frame in flight (its input joined, its output), and
        // the output the consumer has not yet let go of.
        pool_(2 * inFlightLimit(threads) + 2),
        workers_(threads, inFlightLimit(threads)) {}

  void feed(ByteString in) override {
    if (serial_) {
      serialQueue_.push_back(std::move(in));
    } else {
      gathered_ += in.size();
      pieces_.push_back(std::move(in));
    }
  }

  std::optional<ByteString> pop() override {
    if (failed_) std::rethrow_exception(failed_);
    for (;;) {
      if (!output_.empty()) {
        ByteString c = std::move(output_.front());
        output_.pop_front();
        return c;
      }
      if (!workers_.empty()) {
        if (serial_ || ended_ || workers_.full() || workers_.frontDone()) {
          takeFront();
          continue;
        }
      } else if (serial_) {
        return serialPop();
      }
      if (!workers_.full() && split()) continue;
      return std::nullopt;
    }
  }

  ByteString takePending() override {
    std::vector<ByteString> out;
    try {
      if (ended_) {
        while (std::optional<ByteString> c = pop()) out.push_back(std::move(*c));
        if (serial_) {
          serial_->endInput();
          out.push_back(serial_->takePending());
        }
      } else {
        // A flush: everything of the frames already whole.
        while (!output_.empty() || !workers_.empty()) {
          if (output_.empty()) {
            takeFront();
            continue;
          }
          out.push_back(std::move(output_.front()));
          output_.pop_front();
        }
        if (serial_) {
          while (std::optional<ByteString> c = serialPop()) out.push_back(std::move(*c));
          out.push_back(serial_->takePending());
        }
      }
    } catch (...) {
      failed_ = std::current_exception();
    }
    return ByteString::concat(out);
  }

  void finish() override {
    if (failed_) std::rethrow_exception(failed_);
    if (serial_) serial_->finish();
  }

  void endInput() override { ended_ = true; }
  // The frames still on the workers at the end come out by pop, a chunk at
  // a time, not joined by takePending.
  bool drainsAfterEnd() const noexcept override { return true; }

 private:
  struct InFlight {
    std::vector<ByteString> bytes;
    bool first;  // no frame came before it
  };

  // Sizes the frames gathered so far and gives them to the workers; true
  // when it took any (or handed over).
  bool split() {
    if (gathered_ == 0) return false;
    // Sized again once the gathered input has grown by a quarter (or by
    // 64 KiB): sizing reads the pieces from the start of the frame.
    if (!ended_ && tried_ >= 0 && gathered_ < tried_ + std::max<std::int64_t>(tried_ / 4, 64 << 10))
      return false;
    bool took = false;
    std::int64_t n = 0;
    while (gathered_ > 0 && !workers_.full()) {
      const Gathered bytes(pieces_);
      n = format_->frameSize(bytes);
      if (n <= 0) break;
      unsigned char magic[4] = {};
      bytes.copy(0, magic, 4);
      std::vector<ByteString> frame = takeBytes(pieces_, n);
      gathered_ -= n;
      took = true;
      if (format_->skippable(magic)) {
        seenFrame_ = true;
        continue;
      }
      inFlight_.push_back({frame, !seenFrame_});
      seenFrame_ = true;
      const FrameFormat* format = format_.get();
      BlockPool* pool = &pool_;
      workers_.submit([format, pool, frame = std::move(frame)] {
        return decodeOnWorker(*format, *pool, frame);
      });
    }
    tried_ = n == 0 ? gathered_ : -1;
    if (gathered_ == 0) return took;
    const bool off = n < 0 || (n == 0 && (ended_ || gathered_ > kFrameBytesLimit));
    if (!off) return took;
    std::deque<ByteString> rest = std::move(pieces_);
    pieces_.clear();
    gathered_ = 0;
    handOver(std::move(rest), !seenFrame_);
    return true;
  }

  void takeFront() {
    InFlight frame = std::move(inFlight_.front());
    inFlight_.pop_front();
    DecodedFrame result;
    try {
      result = workers_.take();
    } catch (...) {
      // The one-thread decoder takes over from this frame: it gives the
      // frame's good bytes and its error as it would have alone.
      std::deque<ByteString> rest;
      for (ByteString& b : frame.bytes) rest.push_back(std::move(b));
      for (InFlight& f : inFlight_) {
        for (ByteString& b : f.bytes) rest.push_back(std::move(b));
      }
      inFlight_.clear();
      workers_.drop();
      if (serial_) {
        for (ByteString& b : serialQueue_) rest.push_back(std::move(b));
      } else {
        for (ByteString& b : pieces_) rest.push_back(std::move(b));
        pieces_.clear();
        gathered_ = 0;
      }
      handOver(std::move(rest), frame.first);
      return;
    }
    if (result.size == 0) return;
    // The block's one owner is made here, on the consumer's thread, where
    // the chunks over it are most likely released.
    char* data = result.block.get();
    ByteString all(std::move(result.block), data, result.size);
    while (all.size() > kOutputSliceSize) {
      output_.push_back(all.take(kOutputSliceSize));
      all.removePrefix(kOutputSliceSize);
    }
    output_.push_back(std::move(all));
  }

  void handOver(std::deque<ByteString> rest, bool first) {
    serial_ = format_->serialDecoder();
    serialFed_ = false;
    if (!first) {
      serial_->feed(format_->emptyFrame());
      while (serial_->pop()) {
      }
    }
    serialQueue_ = std::move(rest);
  }

  // The one-thread decoder's next chunk, once every frame before it is out.
  std::optional<ByteString> serialPop() {
    for (;;) {
      if (serialFed_) {
        if (std::optional<ByteString> c = serial_->pop()) return c;
        serialFed_ = false;
      }
      if (serialQueue_.empty()) return std::nullopt;
      ByteString next = std::move(serialQueue_.front());
      serialQueue_.pop_front();
      if (next.empty()) continue;
      serial_->feed(std::move(next));
      serialFed_ = true;
    }
  }

  std::unique_ptr<FrameFormat> format_;
  BlockPool pool_;  // before workers_: outlives every unit
  OrderedWorkers<DecodedFrame> workers_;
  std::deque<InFlight> inFlight_;  // the frames the workers hold, in order
  std::deque<ByteString> output_;  // the front frame's output not yet handed out
  std::deque<ByteString> pieces_;  // input not yet sized into frames
  std::int64_t gathered_ = 0;      // their bytes
  std::int64_t tried_ = -1;        // how many of them were too few for a frame
  bool seenFrame_ = false;         // a whole frame has been taken
  bool ended_ = false;
  std::unique_ptr<Decoder> serial_;  // the one-thread decoder, once handed over to
  std::deque<ByteString> serialQueue_;
  bool serialFed_ = false;  // serial_ was fed and may have output
  std::exception_ptr failed_;
};

// The caller's chunks are kept as slices, not copied: a frame is the list
// of slices that make it up, and the worker that compresses it gathers them
// into one buffer of its own (a frame that lies within one chunk is
// compressed in place). The thread that feeds only cuts, hands out and
// delivers, so it is never what the workers wait for.
class ParallelFrameEncoder final : public Encoder {
 public:
  ParallelFrameEncoder(FrameCompressor compress, std::int64_t frameSize, int threads)
      : compress_(std::move(compress)),
        frameSize_(std::max<std::int64_t>(frameSize, 1)),
        workers_(threads, inFlightLimit(threads)) {}

  void feed(const ByteString& in, const Sink& sink) override {
    resume(sink);
    // All of the chunk is taken (as slices) before anything is delivered,
    // so a sink that throws loses none of it.
    std::int64_t at = 0;
    while (at < in.size()) {
      if (!gather_) gather_ = std::make_shared<Frame>();
      const std::int64_t n = std::min(in.size() - at, frameSize_ - gather_->size);
      gather_->pieces.push_back(in.drop(at).take(n));
      gather_->size += n;
      at += n;
      if (gather_->size == frameSize_) cut();
    }
    pump(sink, false);
  }

  void flush(const Sink& sink) override {
    resume(sink);
    cut();
    due_ = true;
    pump(sink, true);
    due_ = false;
  }

  void finish(const Sink& sink) override {
    resume(sink);
    if (!framed_ && !gather_) gather_ = std::make_shared<Frame>();
    cut();
    framed_ = false;
    due_ = true;
    pump(sink, true);
    due_ = false;
  }

  void resume(const Sink& sink) override {
    deliver(sink);
    pump(sink, due_);
    due_ = false;
  }

  bool interrupted() const noexcept override { return !out_.empty() || due_ || !ready_.empty(); }

 private:
  struct Frame {
    std::vector<ByteString> pieces;
    std::int64_t size = 0;
  };

  void cut() {
    if (!gather_) return;
    ready_.push_back(std::move(gather_));
    gather_.reset();
    framed_ = true;
  }

  // Compresses a frame on a worker, gathering its pieces first when there
  // are several; they are let go as soon as they are gathered, so that the
  // caller's buffers go back to it while the frame is compressed.
  static ByteString compressFrame(const FrameCompressor& compress, Frame& frame) {
    if (frame.pieces.size() <= 1) {
      const char* data = frame.pieces.empty() ? nullptr : frame.pieces.front().data();
      return compress(data, frame.size);
    }
    thread_local std::unique_ptr<char[]> buffer;
    thread_local std::int64_t capacity = 0;
    if (capacity < frame.size) {
      buffer.reset();
      buffer = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(frame.size));
      capacity = frame.size;
    }
    char* p = buffer.get();
    for (const ByteString& piece : frame.pieces) {
      std::memcpy(p, piece.data(), static_cast<std::size_t>(piece.size()));
      p += piece.size();
    }
    frame.pieces.clear();
    return compress(buffer.get(), frame.size);
  }

  // Gives the ready frames to the workers and delivers what they made: all
  // of it with `all`, else what is done (waiting only while they are full).
  void pump(const Sink& sink, bool all) {
    for (;;) {
      while (!ready_.empty() && !workers_.full()) {
        std::shared_ptr<Frame> frame = std::move(ready_.front());
        ready_.pop_front();
        const FrameCompressor* compress = &compress_;
        workers_.submit([compress, frame] { return compressFrame(*compress, *frame); });
      }
      if (workers_.empty()) return;
      if (!all && ready_.empty() && !workers_.full() && !workers_.frontDone()) return;
      out_.push_back(workers_.take());
      deliver(sink);
    }
  }

  void deliver(const Sink& sink) {
    while (!out_.empty()) {
      ByteString c = std::move(out_.front());
      out_.pop_front();
      sink(std::move(c));
    }
  }

  FrameCompressor compress_;
  const std::int64_t frameSize_;
  OrderedWorkers<ByteString> workers_;
  std::shared_ptr<Frame> gather_;             // the frame being gathered
  std::deque<std::shared_ptr<Frame>> ready_;  // cut, not yet given to a worker
  std::deque<ByteString> out_;                // made, not yet delivered
  bool framed_ = false;                       // a frame has been cut since the last finish
  bool due_ = false;                          // a flush or finish is under way
};

}  // namespace

std::unique_ptr<Decoder> makeParallelFrameDecoder(std::unique_ptr<FrameFormat> format,
                                                  int threads) {
  return std::make_unique<ParallelFrameDecoder>(std::move(format), threads);
}

std::unique_ptr<Encoder> makeParallelFrameEncoder(FrameCompressor compress, std::int64_t frameSize,
                                                  int threads) {
  return std::make_unique<ParallelFrameEncoder>(std::move(compress), frameSize, threads);
}

}  // namespace Pellam::Compression::detail
