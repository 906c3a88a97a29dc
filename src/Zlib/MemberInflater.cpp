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
// Members go to the workers in runs of about 256 KiB of output (one BGZF
// member holds at most 64 KiB: one at a time would cost more in handing
// over than in inflating), each run's output one chunk. At most threads + 2
// runs are on the workers or done and not yet handed out: fewer than that
// starves the workers, more only leaves output to go cold before it is
// written (measured: twice the threads, and runs of 1 MiB, were a quarter
// slower into a pipe).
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

#include "../Compression/Parallel/OrderedWorkers.hpp"
#include "SpeculativeInflater.hpp"

namespace Pellam::Zlib::detail {

namespace {

using Compression::detail::Decoder;

constexpr std::int64_t kFixedHeader = 12;       // through XLEN
constexpr std::int64_t kTrailer = 8;            // CRC-32, ISIZE
constexpr std::int64_t kMaxMember = 16 << 20;   // larger ones go to the one-thread inflater
constexpr std::uint64_t kMaxExpansion = 1032;   // deflate's largest ratio, with room
constexpr std::int64_t kRunOutput = 256 << 10;  // a run ends once its output reaches this

std::uint32_t little(const unsigned char* p, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Members cut from the input, inflated by one worker into one output.
struct Run {
  std::vector<ByteString> members;
  std::vector<std::int64_t> headerSizes;
  std::int64_t output = 0;      // the sum of their ISIZEs
  std::int64_t lastStart = 0;   // where the last member begins in the input
  std::int64_t lastOutput = 0;  // the last member's ISIZE
};

// What a worker made of a run: its output when everything checked.
struct Inflated {
  ByteString output;
  bool ok = false;
};

struct DecompressorFree {
  void operator()(libdeflate_decompressor* d) const noexcept { libdeflate_free_decompressor(d); }
};

// Inflates one whole member (header of `headerSize` bytes) into `to`,
// which has room for its ISIZE; any doubt is false.
bool inflateMember(libdeflate_decompressor* d, const ByteString& member, std::int64_t headerSize,
                   char* to) {
  const auto* p = reinterpret_cast<const unsigned char*>(member.data());
  const auto size = static_cast<std::size_t>(member.size());
  const std::uint32_t crc = little(p + size - 8, 4);
  const std::uint32_t isize = little(p + size - 4, 4);
  const auto deflated = size - static_cast<std::size_t>(headerSize) - kTrailer;
  std::size_t in = 0, out = 0;
  const libdeflate_result rc =
      libdeflate_deflate_decompress_ex(d, p + headerSize, deflated, to, isize, &in, &out);
  if (rc != LIBDEFLATE_SUCCESS || in != deflated || out != isize) return false;
  return libdeflate_crc32(0, to, isize) == crc;
}

// Inflates a run with the calling thread's libdeflate decompressor.
Inflated inflateRun(const Run& run) {
  thread_local std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor;
  if (!decompressor) decompressor.reset(libdeflate_alloc_decompressor());
  Inflated r;
  if (!decompressor) return r;
  ByteStorage storage = ByteString::allocate(std::max<std::int64_t>(run.output, 1));
  char* at = storage.get();
  for (std::size_t i = 0; i < run.members.size(); ++i) {
    const ByteString& m = run.members[i];
    if (!inflateMember(decompressor.get(), m, run.headerSizes[i], at)) return r;
    at += little(reinterpret_cast<const unsigned char*>(m.data()) + m.size() - 4, 4);
  }
  const char* data = storage.get();
  r.output = ByteString(std::move(storage), data, run.output);
  r.ok = true;
  return r;
}

class MemberInflater final : public Decoder {
 public:
  MemberInflater(int threads, InflateBackend backend)
      : backend_(backend),
        threads_(threads),
        workers_(std::max(threads, 1), static_cast<std::size_t>(std::max(threads, 1)) + 2) {}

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
      if (!r.output.empty()) return std::move(r.output);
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

  ByteString takeBytes(std::int64_t n) {
    pendingBytes_ -= n;
    taken_ += n;
    if (pending_.front().size() >= n) {
      ByteString taken = pending_.front().take(n);
      pending_.front() = std::move(pending_.front()).drop(n);
      if (pending_.front().empty()) pending_.pop_front();
      return taken;
    }
    ByteStorage storage = ByteString::allocate(n);
    std::int64_t got = 0;
    while (got < n) {
      ByteString& c = pending_.front();
      const std::int64_t here = std::min(n - got, c.size());
      std::memcpy(storage.get() + got, c.data(), static_cast<std::size_t>(here));
      got += here;
      c = std::move(c).drop(here);
      if (c.empty()) pending_.pop_front();
    }
    const char* data = storage.get();
    return ByteString(std::move(storage), data, n);
  }

  // Hands the run being gathered to the workers.
  void submitRun() {
    if (run_.members.empty()) return;
    auto run = std::make_shared<Run>(std::move(run_));
    run_ = Run();
    runs_.push_back(RunEnd{run->lastStart, run->lastOutput});
    workers_.submit([run] { return inflateRun(*run); });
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
      ByteString member = takeBytes(size);
      const std::uint32_t isize =
          little(reinterpret_cast<const unsigned char*>(member.data()) + size - 4, 4);
      if (isize > kMaxExpansion * static_cast<std::uint64_t>(size)) {
        // Not a member deflate can make: the one-thread inflater says what it is.
        unRead(std::move(member));
        stopped_ = true;
        return;
      }
      run_.members.push_back(std::move(member));
      run_.headerSizes.push_back(headerSize);
      run_.output += isize;
      run_.lastStart = taken_ - size;
      run_.lastOutput = isize;
      if (run_.output >= kRunOutput) submitRun();
    }
  }

  void unRead(ByteString c) {
    pendingBytes_ += c.size();
    taken_ -= c.size();
    pending_.push_front(std::move(c));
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
    fallback_ = makeSpeculativeInflater(threads_, gzipBits, backend_);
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
  Compression::detail::OrderedWorkers<Inflated> workers_;  // last: joined first
};

}  // namespace

std::unique_ptr<Compression::detail::Decoder> makeMemberInflater(int threads,
                                                                 InflateBackend backend) {
  return std::make_unique<MemberInflater>(threads, backend);
}

}  // namespace Pellam::Zlib::detail
