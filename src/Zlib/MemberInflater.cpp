// gunzip on threads: gzip members that record their size in their header
// are cut from the input without decoding, inflated whole by libdeflate on
// the workers (each checked against its CRC-32 and ISIZE) and handed out in
// order. Two records are known: BGZF's 'BC' subfield (2 bytes, the member's
// size less one) and gzipMembers' 'PM' (4 bytes, the member's size); a
// member is taken only when its header is exactly 1F 8B 08 04 (FEXTRA and
// no other flag) and one of them gives a size that can hold it.
//
// Everything else goes to the speculative inflater (SpeculativeInflater.cpp:
// it splits a member that records no size, and otherwise behaves as the
// one-thread inflater), which then decodes the rest of the input: at the
// first member that cannot be found (plain gzip, another header, bytes that
// are no member, a member cut by the end of the input) or whose inflation
// goes wrong in any way. So that it judges what
// it meets exactly as it would have after decoding everything before (a
// second member is judged unlike a first), it is handed the last member
// decoded here too, and its output for that member is dropped; and it is
// handed the input in the chunks it came in. Output and
// errors are therefore the one-thread inflater's: the same bytes, the same
// kind and message, after the same good output.
//
// Members go to the workers in runs of about 128 KiB of output (one BGZF
// member holds at most 64 KiB: one at a time would cost more in handing
// over than in inflating), each run's output one chunk. At most threads + 2
// runs are on the workers or done and not yet handed out: fewer than that
// starves the workers, more only leaves output to go cold before it is
// written (measured: twice the threads, and runs of 1 MiB, were a quarter
// slower into a pipe). Runs of 128 KiB rather than 256 KiB keep BGZF's
// peak memory within twice bgzip's at 15 threads with the output written
// behind (pellam gunzip -p N), at a sixth more time into /dev/null and a
// sixth less into a pipe.
//
// The thread that hands the output on only cuts members (as slices of the
// input chunks) and hands out results: a worker joins a run's input and
// inflates it into blocks of a pool that are used again once the consumer
// lets go of the output (../Compression/Parallel/BlockPool.hpp), so no
// page of fresh memory is faulted in per run.
//
// The stream's rules are the one-thread decoder's, but output comes a run
// at a time: a run's bytes are handed out once all of it has been read and
// inflated (at a flush, those of the runs done by then).
#include "MemberInflater.hpp"

#include <libdeflate.h>

#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "../Codec/Parallel/BlockPool.hpp"
#include "../Codec/Parallel/OrderedWorkers.hpp"
#include "SpeculativeInflater.hpp"

namespace Pellam::Zlib::detail {

namespace {

using Codec::detail::Decoder;

constexpr std::int64_t kFixedHeader = 12;       // through XLEN
constexpr std::int64_t kTrailer = 8;            // CRC-32, ISIZE
constexpr std::int64_t kMaxMember = 16 << 20;   // larger ones go to the one-thread inflater
constexpr std::uint64_t kMaxExpansion = 1032;   // deflate's largest ratio, with room
constexpr std::int64_t kRunOutput = 128 << 10;  // a run ends once its output reaches this

// Runs on the workers or done and not yet handed out.
std::size_t inFlight(int threads) { return static_cast<std::size_t>(std::max(threads, 1)) + 2; }

std::uint32_t little(const unsigned char* p, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Members cut from the input, inflated by one worker into one output. The
// input is the run's bytes as slices of the chunks they came in (joined on
// the worker, not by the thread that hands the output on).
struct Run {
  std::vector<ByteString> input;
  std::int64_t inputSize = 0;
  std::vector<std::int64_t> memberSizes;
  std::vector<std::int64_t> headerSizes;
  std::int64_t output = 0;      // the sum of their ISIZEs
  std::int64_t lastStart = 0;   // where the last member begins in the input
  std::int64_t lastOutput = 0;  // the last member's ISIZE
};

// What a worker made of a run: its output, the first `size` bytes of
// `block`, when everything checked.
struct Inflated {
  std::shared_ptr<char> block;
  std::int64_t size = 0;
  bool ok = false;
};

struct DecompressorFree {
  void operator()(libdeflate_decompressor* d) const noexcept { libdeflate_free_decompressor(d); }
};

// Inflates one whole member (`size` bytes from p, a header of `headerSize`)
// into `to`, which has room for its ISIZE; any doubt is false.
bool inflateMember(libdeflate_decompressor* d, const unsigned char* p, std::size_t size,
                   std::int64_t headerSize, char* to) {
  const std::uint32_t crc = little(p + size - 8, 4);
  const std::uint32_t isize = little(p + size - 4, 4);
  const auto deflated = size - static_cast<std::size_t>(headerSize) - kTrailer;
  std::size_t in = 0, out = 0;
  const libdeflate_result rc =
      libdeflate_deflate_decompress_ex(d, p + headerSize, deflated, to, isize, &in, &out);
  if (rc != LIBDEFLATE_SUCCESS || in != deflated || out != isize) return false;
  return libdeflate_crc32(0, to, isize) == crc;
}

// Inflates a run with the calling thread's libdeflate decompressor, into
// a block of `pool` (its input too, when it has to be joined).
Inflated inflateRun(const Run& run, Codec::detail::BlockPool& pool) {
  thread_local std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor;
  if (!decompressor) decompressor.reset(libdeflate_alloc_decompressor());
  Inflated r;
  if (!decompressor) return r;
  std::shared_ptr<char> joined;
  const char* input = run.input.front().data();
  if (run.input.size() > 1) {
    joined = pool.take(run.inputSize);
    char* at = joined.get();
    for (const ByteString& c : run.input) {
      std::memcpy(at, c.data(), static_cast<std::size_t>(c.size()));
      at += c.size();
    }
    input = joined.get();
  }
  r.block = pool.take(run.output);
  char* at = r.block.get();
  const auto* p = reinterpret_cast<const unsigned char*>(input);
  for (std::size_t i = 0; i < run.memberSizes.size(); ++i) {
    const auto size = static_cast<std::size_t>(run.memberSizes[i]);
    if (!inflateMember(decompressor.get(), p, size, run.headerSizes[i], at)) {
      r.block.reset();
      return r;
    }
    at += little(p + size - 4, 4);
    p += size;
  }
  r.size = run.output;
  r.ok = true;
  return r;
}

class MemberInflater final : public Decoder {
 public:
  MemberInflater(int threads, InflateBackend backend, GzipEnds ends)
      : backend_(backend),
        ends_(ends),
        threads_(threads),
        // Two blocks a run in flight (its input joined, its output), and the
        // output the consumer has not yet let go of.
        pool_(2 * inFlight(threads) + 2),
        workers_(std::max(threads, 1), inFlight(threads)) {}

  void feed(ByteString in) override {
    if (in.empty()) return;
    if (fallback_) {
      toFallback_.push_back(std::move(in));
      return;
    }
    pendingBytes_ += in.size();
    pending_.push_back(in);
    raw_.push_back(std::move(in));
  }

  std::optional<ByteString> pop() override {
    for (;;) {
      if (fallback_) return popFallback();
      scan();
      if (workers_.empty()) {
        if (stopped_ || (inputEnded_ && pendingBytes_ > 0)) {
          handOver();
          continue;
        }
        return std::nullopt;  // more input is needed (or everything is out)
      }
      const bool mayReadOn = !inputEnded_ && !stopped_ && !workers_.full();
      if (mayReadOn && !workers_.frontDone()) return std::nullopt;  // let the workers run
      Inflated r = workers_.take();
      const RunEnd end = runs_.front();
      runs_.pop_front();
      if (!r.ok) {
        handOver();
        continue;
      }
      keepRawFrom(end.lastStart);
      lastGoodOutput_ = end.lastOutput;
      // The block's one owner is made here, on the consumer's thread, where
      // the output is most likely released.
      if (r.size > 0) {
        char* data = r.block.get();
        return ByteString(std::move(r.block), data, r.size);
      }
    }
  }

  ByteString takePending() override {
    if (fallback_) return skipped(fallback_->takePending());
    if (inputEnded_) return ByteString();
    // A flush: the output of a member already inflated.
    submitRun();
    if (workers_.empty() || !workers_.frontDone()) return ByteString();
    std::optional<ByteString> c = pop();
    return c ? std::move(*c) : ByteString();
  }

  void finish() override {
    if (fallback_) fallback_->finish();
  }

  void endInput() override { inputEnded_ = true; }
  bool drainsAfterEnd() const noexcept override { return true; }

 private:
  // The first `n` pending bytes, gathered (copied only when they straddle chunks).
  std::string peek(std::int64_t n) const {
    std::string s;
    for (const ByteString& c : pending_) {
      if (static_cast<std::int64_t>(s.size()) >= n) break;
      s.append(c.view().substr(0, static_cast<std::size_t>(n) - s.size()));
    }
    return s;
  }

  // The 4-byte little-endian word `at` bytes into the pending input (which
  // holds at least at + 4 bytes).
  std::uint32_t pendingWord(std::int64_t at) const {
    unsigned char b[4];
    int got = 0;
    for (const ByteString& c : pending_) {
      if (at >= c.size()) {
        at -= c.size();
        continue;
      }
      while (got < 4 && at < c.size()) b[got++] = static_cast<unsigned char>(c.data()[at++]);
      if (got == 4) break;
      at = 0;
    }
    return little(b, 4);
  }

  // Moves the first `n` pending bytes to the run being gathered, as slices.
  void takeBytes(std::int64_t n) {
    pendingBytes_ -= n;
    taken_ += n;
    run_.inputSize += n;
    while (n > 0) {
      ByteString& c = pending_.front();
      if (c.size() > n) {
        run_.input.push_back(c.take(n));
        c.removePrefix(n);
        return;
      }
      n -= c.size();
      run_.input.push_back(std::move(c));
      pending_.pop_front();
    }
  }

  // Hands the run being gathered to the workers.
  void submitRun() {
    if (run_.memberSizes.empty()) return;
    auto run = std::make_shared<Run>(std::move(run_));
    run_ = Run();
    runs_.push_back(RunEnd{run->lastStart, run->lastOutput});
    Codec::detail::BlockPool* pool = &pool_;
    workers_.submit([run, pool] { return inflateRun(*run, *pool); });
  }

  // Cuts complete members from the front of the pending input and hands
  // them to the workers, while there is room; stops for good at the first
  // thing that is not such a member (as soon as its first bytes tell).
  void scan() {
    scanMembers();
    // What is gathered goes now unless more input may lengthen the run.
    if (stopped_ || inputEnded_) submitRun();
  }

  void scanMembers() {
    static constexpr unsigned char kHeader[4] = {0x1f, 0x8b, 0x08, 0x04};
    while (!stopped_ && !workers_.full() && pendingBytes_ > 0) {
      const std::string head = peek(kFixedHeader);
      const auto* h = reinterpret_cast<const unsigned char*>(head.data());
      for (std::size_t i = 0; i < std::min<std::size_t>(4, head.size()); ++i) {
        if (h[i] != kHeader[i]) {
          stopped_ = true;
          return;
        }
      }
      if (static_cast<std::int64_t>(head.size()) < kFixedHeader) return;
      const std::int64_t xlen = little(h + 10, 2);
      const std::int64_t headerSize = kFixedHeader + xlen;
      if (pendingBytes_ < headerSize) return;
      const std::int64_t size = memberSize(peek(headerSize), xlen);
      // The smallest member: its header, an empty final block, the trailer.
      if (size < headerSize + 2 + kTrailer || size > kMaxMember) {
        stopped_ = true;
        return;
      }
      if (pendingBytes_ < size) return;
      const std::uint32_t isize = pendingWord(size - 4);
      if (isize > kMaxExpansion * static_cast<std::uint64_t>(size)) {
        // Not a member deflate can make: the one-thread inflater says what it is.
        stopped_ = true;
        return;
      }
      takeBytes(size);
      run_.memberSizes.push_back(size);
      run_.headerSizes.push_back(headerSize);
      run_.output += isize;
      run_.lastStart = taken_ - size;
      run_.lastOutput = isize;
      if (run_.output >= kRunOutput) submitRun();
    }
  }

  // The size the extra field records, or 0.
  static std::int64_t memberSize(const std::string& header, std::int64_t xlen) {
    const auto* x = reinterpret_cast<const unsigned char*>(header.data()) + kFixedHeader;
    for (std::int64_t at = 0; at + 4 <= xlen;) {
      const std::int64_t len = little(x + at + 2, 2);
      if (at + 4 + len > xlen) return 0;
      const unsigned char a = x[at], b = x[at + 1];
      if (a == 'B' && b == 'C' && len == 2) return std::int64_t{little(x + at + 4, 2)} + 1;
      if (a == 'P' && b == 'M' && len == 4) return little(x + at + 4, 4);
      at += 4 + len;
    }
    return 0;
  }

  // The input is kept, as it came, from the start of the last member
  // handed out on: what the one-thread inflater is given if it takes over.
  void keepRawFrom(std::int64_t start) {
    while (!raw_.empty() && rawBase_ + raw_.front().size() <= start) {
      rawBase_ += raw_.front().size();
      raw_.pop_front();
    }
    keepFrom_ = start;
  }

  // From here on the one-thread inflater decodes: the last member handed
  // out (its output dropped), then everything after it, in the chunks the
  // input came in (so that it meets the same chunks as it would have
  // alone, and gives the same output before an error).
  void handOver() {
    fallback_ = makeSpeculativeInflater(threads_, gzipBits, backend_, ends_);
    skip_ = lastGoodOutput_;
    bool first = true;
    for (ByteString& c : raw_) {
      toFallback_.push_back(first ? std::move(c).drop(keepFrom_ - rawBase_) : std::move(c));
      first = false;
    }
    raw_.clear();
    runs_.clear();
    workers_.drop();
    run_ = Run();
    pending_.clear();
    pendingBytes_ = 0;
  }

  ByteString skipped(ByteString c) {
    const std::int64_t n = std::min(skip_, c.size());
    skip_ -= n;
    return n > 0 ? std::move(c).drop(n) : c;
  }

  std::optional<ByteString> popFallback() {
    for (;;) {
      if (std::optional<ByteString> c = fallback_->pop()) {
        ByteString rest = skipped(std::move(*c));
        if (!rest.empty()) return rest;
        continue;
      }
      if (!toFallback_.empty()) {
        fallback_->feed(std::move(toFallback_.front()));
        toFallback_.pop_front();
        continue;
      }
      if (inputEnded_ && !fallbackEnded_) {
        fallbackEnded_ = true;
        fallback_->endInput();
        if (fallback_->drainsAfterEnd()) continue;
      }
      return std::nullopt;
    }
  }

  const InflateBackend backend_;
  const GzipEnds ends_;
  const int threads_;
  std::deque<ByteString> pending_;  // input not yet cut into members
  std::int64_t pendingBytes_ = 0;
  bool stopped_ = false;  // the front of pending_ is no member to cut
  bool inputEnded_ = false;
  std::int64_t taken_ = 0;           // input cut into members so far
  std::deque<ByteString> raw_;       // the input from the chunk holding keepFrom_ on, as it came
  std::int64_t rawBase_ = 0;         // where raw_'s first chunk begins in the input
  std::int64_t keepFrom_ = 0;        // where the last member handed out begins (0: none yet)
  std::int64_t lastGoodOutput_ = 0;  // its ISIZE
  struct RunEnd {
    std::int64_t lastStart;
    std::int64_t lastOutput;
  };
  Run run_;                            // members gathered, not yet on the workers
  std::deque<RunEnd> runs_;            // the runs on the workers, in order: their last members
  std::unique_ptr<Decoder> fallback_;  // the one-thread inflater, once handed over
  std::deque<ByteString> toFallback_;  // its input, not yet fed
  std::int64_t skip_ = 0;              // its output still to drop (the last member handed out)
  bool fallbackEnded_ = false;
  Codec::detail::BlockPool pool_;                    // outlives every unit
  Codec::detail::OrderedWorkers<Inflated> workers_;  // last: joined first
};

}  // namespace

std::unique_ptr<Codec::detail::Decoder> makeMemberInflater(int threads, InflateBackend backend,
                                                           GzipEnds ends) {
  return std::make_unique<MemberInflater>(threads, backend, ends);
}

}  // namespace Pellam::Zlib::detail
