// The parallel compressor: the writer cuts the input into blocks, worker
// threads deflate them as raw deflate data, and the writer writes the
// results out in order between the format's own header and trailer.
//
// Everything the stream owes out is one queue of items, in output order:
// header bytes, blocks (waiting, on a worker, or compressed), the point a
// flush or finish completes at, and the trailer (computed when it reaches the front, once every
// block before it has been counted into the check value). A write stages
// its input as blocks, hands blocks to the workers while fewer than the
// limit are in flight, and writes out the front of the queue: whatever is
// finished, and when a marker is waiting or blocks cannot be handed out,
// also what has to be waited for.
//
// It is an Encoder behind the shared compressor stream (encoderStream),
// which keeps the sink-failure rule: when the sink throws, it has taken the
// chunk it was offered (an item leaves the queue before the sink is offered
// it), everything behind it stays in the queue, and the next call (or
// resume) goes on with it, in order; a flush or finish the failure
// interrupted stays in the queue as its point until it is reached. A block
// is counted into the check value when it turns into bytes, before the sink
// sees it. A worker's failure is thrown to the writer and the block is
// handed to the workers again, its input still held.
//
// In the members container (gzipMembers) a block is a whole gzip member of
// its own, made by libdeflate from the block alone (no dictionary), so
// there is no stream header or trailer and nothing to combine. Its header
// records the member's size for a reader that splits the file without
// decoding it:
//   1F 8B 08 04 | MTIME 0 (4) | XFL | OS 03 | XLEN 8 (2) | 'P' 'M' 4 0 |
//   member size in bytes, header and trailer included (4, little-endian)
// then the raw deflate data, CRC-32 and ISIZE. A stream with no input at
// all is one empty member, so that it is gzip data still.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <pellam/Zlib/ParallelCompression.hpp>
#include <string>
#include <thread>
#include <vector>

#include "ZlibStream.hpp"

namespace Pellam::Zlib {

namespace {

using Kind = ZlibException::Kind;

constexpr std::int64_t kDictionarySize = 32 * 1024;
constexpr int kMaxThreads = 256;
constexpr std::int64_t kMemberHeaderSize = 20;
constexpr std::int64_t kMemberTrailerSize = 8;

enum class Container { Zlib, Gzip, GzipMembers };

// One block of input and, once a worker is done with it, its raw deflate
// data and check value. The writer fills the input before handing the job
// over; the worker fills the rest before marking it done (both under the
// pool's lock, which orders the two).
struct Job {
  ByteString input;
  ByteString dictionary;  // the (up to) 32 KiB of input before this block
  bool last = false;      // finishes the deflate data instead of flushing
  ByteString output;
  std::uint32_t check = 0;
  std::exception_ptr error;
  bool done = false;  // guarded by the pool's mutex
};

// A raw deflate stream reused for block after block on one worker.
class BlockDeflater {
 public:
  explicit BlockDeflater(int level) : deflate_(level, -15) {}

  void run(Job& job, bool gzip) {
    z_stream& z = deflate_.z();
    deflateReset(&z);
    if (!job.dictionary.empty()) {
      deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(job.dictionary.data()),
                           static_cast<uInt>(job.dictionary.size()));
    }
    const auto inSize = static_cast<uLong>(job.input.size());
    // Room for everything in one go: the bound plus the flush's empty block.
    std::int64_t capacity = static_cast<std::int64_t>(deflateBound(&z, inSize)) + 64;
    ByteStorage storage = ByteString::allocate(capacity);
    std::int64_t used = 0;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(job.input.data()));
    z.avail_in = static_cast<uInt>(inSize);
    const int mode = job.last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
      z.next_out = reinterpret_cast<Bytef*>(storage.get() + used);
      z.avail_out = static_cast<uInt>(capacity - used);
      const int rc = deflate(&z, mode);
      used = capacity - z.avail_out;
      deflate_.check(rc);
      const bool complete = job.last ? rc == Z_STREAM_END : z.avail_in == 0 && z.avail_out > 0;
      if (complete) break;
      // Not expected with the bound above; grow and carry on.
      ByteStorage bigger = ByteString::allocate(capacity * 2);
      std::memcpy(bigger.get(), storage.get(), static_cast<std::size_t>(used));
      storage = std::move(bigger);
      capacity *= 2;
    }
    z.next_in = nullptr;
    z.avail_in = 0;
    if (used < capacity / 2) {
      // Text compresses to a fraction: do not pin a mostly empty block.
      job.output = ByteString(std::string_view(storage.get(), static_cast<std::size_t>(used)));
    } else {
      const char* data = storage.get();
      job.output = ByteString(std::move(storage), data, used);
    }
    const auto* in = reinterpret_cast<const Bytef*>(job.input.data());
    job.check = gzip ? static_cast<std::uint32_t>(crc32(0, in, static_cast<uInt>(inSize)))
                     : static_cast<std::uint32_t>(adler32(1, in, static_cast<uInt>(inSize)));
  }

 private:
  detail::DeflateStream deflate_;
};

void putLittle32(char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// A libdeflate compressor reused for member after member on one worker.
class MemberDeflater {
 public:
  explicit MemberDeflater(int level) : c_(libdeflate_alloc_compressor(level)) {
    if (!c_) throw ZlibException(Kind::OutOfMemory, "deflate: out of memory");
  }
  ~MemberDeflater() { libdeflate_free_compressor(c_); }
  MemberDeflater(const MemberDeflater&) = delete;
  MemberDeflater& operator=(const MemberDeflater&) = delete;

  void run(Job& job, int level) {
    const auto inSize = static_cast<std::size_t>(job.input.size());
    const std::size_t bound = libdeflate_deflate_compress_bound(c_, inSize);
    const auto capacity = kMemberHeaderSize + static_cast<std::int64_t>(bound) + kMemberTrailerSize;
    ByteStorage storage = ByteString::allocate(capacity);
    char* p = storage.get();
    const std::size_t deflated =
        libdeflate_deflate_compress(c_, job.input.data(), inSize, p + kMemberHeaderSize, bound);
    if (deflated == 0) throw ZlibException(Kind::Internal, "deflate: libdeflate's bound was short");
    const std::int64_t used =
        kMemberHeaderSize + static_cast<std::int64_t>(deflated) + kMemberTrailerSize;
    // The header up to the size: magic, deflate, FEXTRA, no time, XFL (set
    // below), Unix, XLEN 8, subfield 'PM' of 4 bytes.
    static constexpr unsigned char kHeader[16] = {0x1f, 0x8b, 8, 4, 0,   0,   0, 0,
                                                  0,    3,    8, 0, 'P', 'M', 4, 0};
    std::memcpy(p, kHeader, sizeof kHeader);
    p[8] = static_cast<char>(level == 9 ? 2 : level < 2 ? 4 : 0);
    putLittle32(p + 16, static_cast<std::uint32_t>(used));
    const auto crc = static_cast<std::uint32_t>(libdeflate_crc32(0, job.input.data(), inSize));
    putLittle32(p + used - 8, crc);
    putLittle32(p + used - 4, static_cast<std::uint32_t>(inSize));
    if (used < capacity / 2) {
      job.output = ByteString(std::string_view(p, static_cast<std::size_t>(used)));
    } else {
      job.output = ByteString(std::move(storage), p, used);
    }
  }

 private:
  libdeflate_compressor* c_;
};

// Worker threads, started when the first job arrives, each with its own
// deflate stream. stop() lets the workers finish the queued jobs (or drop
// them) and joins them; a later submit starts them again.
class Pool {
 public:
  Pool(int threads, int level, Container container)
      : threads_(threads), level_(level), container_(container) {}
  ~Pool() { stop(true); }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  void submit(const std::shared_ptr<Job>& job) {
    std::unique_lock lock(mutex_);
    if (workers_.empty()) start(lock);
    queue_.push_back(job);
    lock.unlock();
    work_.notify_one();
  }

  bool isDone(const Job& job) {
    std::lock_guard lock(mutex_);
    return job.done;
  }

  void waitDone(const Job& job) {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return job.done; });
  }

  // A job found failed is reset here, under the lock, before it goes back.
  void retry(const std::shared_ptr<Job>& job) {
    std::unique_lock lock(mutex_);
    job->done = false;
    job->error = nullptr;
    if (workers_.empty()) start(lock);
    queue_.push_back(job);
    lock.unlock();
    work_.notify_one();
  }

  void stop(bool discard) noexcept {
    std::vector<std::thread> workers;
    {
      std::lock_guard lock(mutex_);
      if (workers_.empty()) return;
      stopping_ = true;
      discard_ = discard;
      workers.swap(workers_);
    }
    work_.notify_all();
    for (std::thread& t : workers) t.join();
    std::lock_guard lock(mutex_);
    stopping_ = false;
    discard_ = false;
    if (discard) queue_.clear();
  }

 private:
  // Starts the workers; if only some can be started, those do the work.
  void start(std::unique_lock<std::mutex>&) {
    try {
      for (int i = 0; i < threads_; ++i) workers_.emplace_back([this] { work(); });
    } catch (...) {
      if (workers_.empty()) throw;
    }
  }

  void work() {
    std::optional<BlockDeflater> deflater;
    std::unique_ptr<MemberDeflater> members;  // (an optional draws a false warning from g++)
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock lock(mutex_);
        work_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty() || discard_) return;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      try {
        if (container_ == Container::GzipMembers) {
          if (!members) members = std::make_unique<MemberDeflater>(level_);
          members->run(*job, level_);
        } else {
          if (!deflater) deflater.emplace(level_);
          deflater->run(*job, container_ == Container::Gzip);
        }
      } catch (...) {
        job->error = std::current_exception();
      }
      {
        std::lock_guard lock(mutex_);
        job->done = true;
      }
      finished_.notify_all();
    }
  }

  const int threads_;
  const int level_;
  const Container container_;
  std::mutex mutex_;
  std::condition_variable work_;      // a job was queued, or stop
  std::condition_variable finished_;  // a job is done
  std::deque<std::shared_ptr<Job>> queue_;
  std::vector<std::thread> workers_;
  bool stopping_ = false;
  bool discard_ = false;
};

using Codec::detail::Sink;

class ParallelCompressor final : public Codec::detail::Encoder {
 public:
  ParallelCompressor(int level, int threads, Container container)
      : level_(level),
        gzip_(container != Container::Zlib),
        members_(container == Container::GzipMembers),
        blockSize_(members_ ? parallelMemberSize : parallelBlockSize),
        limit_(2 * threads),
        headerDue_(!members_),
        check_(gzip_ ? 0 : 1),
        pool_(threads, level, container) {}

  ~ParallelCompressor() override { pool_.stop(true); }
  ParallelCompressor(const ParallelCompressor&) = delete;
  ParallelCompressor& operator=(const ParallelCompressor&) = delete;

  void feed(const ByteString& in, const Sink& sink) override {
    append(in);
    settle(sink);
  }

  void flush(const Sink& sink) override {
    settle(sink);  // an interrupted flush or finish first
    if (fillUsed_ > 0) stageFill(false);
    if (headerDue_) pushHeader();
    pushMarker(Item::Flush);
    settle(sink);
  }

  void finish(const Sink& sink) override {
    settle(sink);
    if (!members_) {
      stageFill(true);
      items_.push_back(Item{Item::Trailer});
    } else if (fillUsed_ > 0 || !staged_) {
      stageFill(true);  // the last member, or the one empty member of an empty stream
    }
    pushMarker(Item::End);
    settle(sink);
  }

  void resume(const Sink& sink) override { settle(sink); }
  bool interrupted() const noexcept override { return markers_ > 0; }

 private:
  struct Item {
    enum Kind { Block, Bytes, Flush, End, Trailer } kind;
    std::shared_ptr<Job> job{};
    ByteString bytes{};
    bool dispatched = false;
  };

  // Copies small chunks into the block being filled; a block-sized stretch
  // of a large chunk becomes a block as it is (a slice, no copy).
  void append(ByteString c) {
    while (!c.empty()) {
      if (fillUsed_ == 0 && c.size() >= blockSize_) {
        stageBlock(c.take(blockSize_), false);
        c = std::move(c).drop(blockSize_);
        continue;
      }
      if (!fill_) fill_ = ByteString::allocate(blockSize_);
      const std::int64_t n = std::min(c.size(), blockSize_ - fillUsed_);
      std::memcpy(fill_.get() + fillUsed_, c.data(), static_cast<std::size_t>(n));
      fillUsed_ += n;
      c = std::move(c).drop(n);
      if (fillUsed_ == blockSize_) stageFill(false);
    }
  }

  void stageFill(bool last) {
    ByteString block;
    if (fillUsed_ > 0) {
      const char* data = fill_.get();
      block = ByteString(std::move(fill_), data, fillUsed_);
      fill_.reset();
      fillUsed_ = 0;
    }
    stageBlock(std::move(block), last);
  }

  void stageBlock(ByteString input, bool last) {
    if (headerDue_) pushHeader();
    staged_ = true;
    auto job = std::make_shared<Job>();
    job->last = last;
    if (!members_) {  // a member stands alone: no dictionary
      job->dictionary = history_;
      if (input.size() >= kDictionarySize) {
        history_ = input.drop(input.size() - kDictionarySize);
      } else if (!input.empty()) {
        ByteString joined = ByteString::append(history_, input);
        history_ = joined.drop(std::max<std::int64_t>(0, joined.size() - kDictionarySize));
      }
    }
    job->input = std::move(input);
    items_.push_back(Item{Item::Block, std::move(job)});
  }

  void pushHeader() {
    headerDue_ = false;
    std::string h;
    if (gzip_) {
      const auto xfl = static_cast<char>(level_ == 9 ? 2 : level_ < 2 ? 4 : 0);
      h = std::string("\x1f\x8b\x08\0\0\0\0\0", 8);
      h += xfl;
      h += '\x03';  // Unix
    } else {
      const unsigned flevel = level_ < 2 ? 0 : level_ < 6 ? 1 : level_ == 6 ? 2 : 3;
      unsigned header = (0x78u << 8) | (flevel << 6);
      header += 31 - header % 31;
      h += static_cast<char>(header >> 8);
      h += static_cast<char>(header & 0xff);
    }
    items_.push_back(Item{Item::Bytes, nullptr, ByteString(h)});
  }

  void pushMarker(Item::Kind kind) {
    items_.push_back(Item{kind});
    ++markers_;
  }

  ByteString trailer() const {
    char t[8];
    if (gzip_) {
      const auto size = static_cast<std::uint32_t>(length_);
      for (int i = 0; i < 4; ++i) t[i] = static_cast<char>((check_ >> (8 * i)) & 0xff);
      for (int i = 0; i < 4; ++i) t[4 + i] = static_cast<char>((size >> (8 * i)) & 0xff);
      return ByteString(std::string_view(t, 8));
    }
    for (int i = 0; i < 4; ++i) t[i] = static_cast<char>((check_ >> (24 - 8 * i)) & 0xff);
    return ByteString(std::string_view(t, 4));
  }

  // Hands waiting blocks to the workers while fewer than the limit are out.
  // Waiting blocks are always the tail of the queue from firstWaiting_ on.
  void dispatch() {
    while (firstWaiting_ < items_.size() && inFlight_ < limit_) {
      Item& item = items_[firstWaiting_];
      if (item.kind == Item::Block && !item.dispatched) {
        pool_.submit(item.job);
        item.dispatched = true;
        ++inFlight_;
      }
      ++firstWaiting_;
    }
  }

  void popFront() {
    items_.pop_front();
    if (firstWaiting_ > 0) --firstWaiting_;
  }

  void settle(const Sink& sink) {
    try {
      settleOrThrow(sink);
    } catch (...) {
      // The workers finish what they hold and end; the next block starts them.
      pool_.stop(false);
      throw;
    }
  }

  // Delivers the front of the queue: what is finished, and while a flush or
  // finish point is queued (or blocks cannot be handed out) also what has
  // to be waited for, up to and including the point.
  void settleOrThrow(const Sink& sink) {
    for (;;) {
      dispatch();
      if (items_.empty()) return;
      Item& front = items_.front();
      switch (front.kind) {
        case Item::Block: {
          Job& job = *front.job;
          if (!pool_.isDone(job)) {
            const bool blocked = firstWaiting_ < items_.size();
            if (markers_ == 0 && !blocked) return;  // let the workers run
            pool_.waitDone(job);
          }
          if (job.error) {
            std::exception_ptr error = job.error;
            pool_.retry(front.job);
            std::rethrow_exception(error);
          }
          --inFlight_;
          if (!members_) {
            const auto size = static_cast<z_off_t>(job.input.size());
            check_ = gzip_ ? static_cast<std::uint32_t>(crc32_combine(check_, job.check, size))
                           : static_cast<std::uint32_t>(adler32_combine(check_, job.check, size));
            length_ += static_cast<std::uint64_t>(job.input.size());
          }
          front.bytes = std::move(job.output);
          front.kind = Item::Bytes;
          front.job.reset();
          break;
        }
        case Item::Trailer:
          front.bytes = trailer();
          front.kind = Item::Bytes;
          break;
        case Item::Bytes: {
          ByteString bytes = std::move(front.bytes);
          popFront();  // taken by the sink even if it throws
          if (!bytes.empty()) sink(std::move(bytes));
          break;
        }
        case Item::Flush:
          --markers_;
          popFront();
          return;  // the stream passes the flush on
        case Item::End:
          --markers_;
          popFront();
          pool_.stop(false);
          return;  // the stream passes the end on
      }
    }
  }

  const int level_;
  const bool gzip_;
  const bool members_;            // each block a gzip member of its own
  const std::int64_t blockSize_;  // input bytes per block
  const int limit_;               // blocks on the workers or compressed, not yet written
  std::deque<Item> items_;
  std::size_t firstWaiting_ = 0;  // items before this index are not waiting blocks
  int inFlight_ = 0;
  int markers_ = 0;  // flush and finish points in items_
  ByteStorage fill_;
  std::int64_t fillUsed_ = 0;
  ByteString history_;
  bool headerDue_;
  bool staged_ = false;  // some block has been staged
  std::uint32_t check_;
  std::uint64_t length_ = 0;
  Pool pool_;  // last: its workers are joined before anything else goes
};

OutputStream<ByteString> parallelOver(Container container, CompressionLevel level, int threads,
                                      OutputStream<ByteString> out) {
  return Codec::detail::encoderStream(
      std::make_unique<ParallelCompressor>(effectiveLevel(level),
                                           std::clamp(threads, 1, kMaxThreads), container),
      std::move(out));
}

}  // namespace

OutputStream<ByteString> gzipParallel(CompressionLevel level, int threads,
                                      OutputStream<ByteString> out) {
  return parallelOver(Container::Gzip, level, threads, std::move(out));
}

OutputStream<ByteString> gzipMembers(CompressionLevel level, int threads,
                                     OutputStream<ByteString> out) {
  return parallelOver(Container::GzipMembers, level, threads, std::move(out));
}

OutputStream<ByteString> compressParallel(CompressionLevel level, int threads,
                                          OutputStream<ByteString> out) {
  return parallelOver(Container::Zlib, level, threads, std::move(out));
}

}  // namespace Pellam::Zlib
