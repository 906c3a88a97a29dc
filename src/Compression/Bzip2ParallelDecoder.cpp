// The block-parallel bzip2 decoder, for any bzip2 input.
//
// Blocks are found by their magic at any bit position (so are end-of-stream
// marks); the input between one such candidate and the next is a unit. A
// worker decodes a unit that is one whole well-formed block with a block
// decoder of its own (Bzip2BlockDecoder.cpp), and any other unit with libbz2
// as a stream of its own: a prefix, the unit's bits, and an end mark whose
// combined CRC makes libbz2 check the block's CRC. The prefix is the stream
// header and a tiny block of known output chosen so that the unit's bits
// stay where they were within their bytes: the input is copied, never
// shifted, and a unit cut by the end of the input ends exactly where the
// input does. (The block decoder reads the unit's bits in that same stream.)
//
// A unit decodes cleanly exactly when it is one whole block ending where
// the next candidate starts: a block that ended sooner would be followed by
// bits that are not a magic, one that ended later would run out of bits. So
// a false magic inside a block's data never yields output: its unit and the
// one before fail, and are decoded again as one ("merged"). Units are
// delivered in order; the stream's combined CRC is checked at its end mark.
//
// How a unit fails decides what happens, so that output and errors are
// those of the one-thread decoder, byte for byte:
//   - libbz2 gave up before reading past the unit's own bits: the one-thread
//     decoder reads the same bits in the same state (level, start of a
//     block) and fails in the same way after the same output, so that
//     output is delivered and the same error raised;
//   - libbz2 read past them: the next candidate is false; merge;
//   - the input ended inside the unit: the output, then Truncated.
// At a stream's start anything but a header and a block or end mark right
// after it (garbage, padding, a header cut short, a bad level) hands the
// rest of the input to the one-thread decoder, started as if it had just
// ended a stream (or fresh, at the start of the input): from there on it
// decides, and its output and errors are the one-thread ones by definition.
//
// Memory: the input is kept from the oldest unit not yet delivered on; at
// most twice the thread count of units are in flight, each at most a block
// of input and its output.
#include <bzlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <vector>

#include "../Codec/Parallel/OrderedWorkers.hpp"
#include "Bzip2Bits.hpp"
#include "Bzip2Memory.hpp"
#include "Bzip2Private.hpp"

namespace Pellam::Compression::detail {

namespace {

using Kind = CompressionException::Kind;

// ---- prefixes ---------------------------------------------------------------

// A stream header and one tiny block, `bits` long; prefixFor(r) has bits % 8 == r.
struct Prefix {
  std::string bytes;  // padded with zero bits; byte 3 is the level digit
  std::uint64_t bits = 0;
  std::int64_t output = 0;  // what the tiny block decodes to, in bytes
  std::uint32_t crc = 0;
};

const Prefix& prefixFor(unsigned residue) {
  static const std::array<Prefix, 8> prefixes = [] {
    std::array<Prefix, 8> found;
    std::array<bool, 8> have{};
    int missing = 8;
    std::string input;
    for (unsigned n = 1; missing > 0 && n < 4096; ++n) {
      input.push_back(static_cast<char>((n * 131u + 7u) % 251u));
      const Bzip2Block b = bzip2OneBlock(input.data(), static_cast<std::int64_t>(input.size()), 1);
      const std::uint64_t bits = 32 + (b.to - b.from);
      if (have[bits % 8]) continue;
      BitWriter w;
      for (char c : std::string("BZh9")) w.put(static_cast<unsigned char>(c), 8);
      w.append(reinterpret_cast<const unsigned char*>(b.stream.data()), b.from, b.to);
      w.padToByte();
      Prefix& p = found[bits % 8];
      p.bytes = w.bytes();
      p.bits = bits;
      p.output = static_cast<std::int64_t>(input.size());
      p.crc = b.crc;
      have[bits % 8] = true;
      --missing;
    }
    if (missing > 0) {
      fail(CompressionFormat::Bzip2, Kind::Internal, "decompression failed: no stream prefix");
    }
    return found;
  }();
  return prefixes[residue];
}

// ---- units ------------------------------------------------------------------

// Bits [from, to) of the input, from a candidate to the next (terminated)
// or to the end of the input.
struct Unit {
  std::uint64_t from = 0, to = 0;
  bool endMark = false;  // starts with an end-of-stream mark, not a block
  bool terminated = true;
};

struct Decoded {
  enum Outcome { Clean, Failed, ReadPast, Truncated } outcome = Clean;
  ByteString output;
  std::exception_ptr error;  // Failed: what libbz2 reported
  std::uint32_t crc = 0;     // Clean: the block's CRC
  int level = 0;
  std::uint64_t consumed = 0;  // bytes of the job's stream libbz2 read
};

struct Job {
  Unit unit;
  std::string stream;              // the unit as a stream of its own (empty for an end mark)
  std::uint64_t genuineBytes = 0;  // the stream's leading bytes that hold only real input
  std::int64_t skip = 0;           // the prefix block's output
  std::uint32_t crc = 0;
  int level = 0;
};

// `data` holds the input from absolute byte `base` on.
Job makeJob(const Unit& u, const unsigned char* data, std::uint64_t base, int level) {
  Job job;
  job.unit = u;
  job.level = level;
  if (u.endMark) return job;
  const Prefix& p = prefixFor(static_cast<unsigned>(u.from % 8));
  const std::uint64_t rel = u.from - base * 8, relEnd = u.to - base * 8;
  BitWriter w;
  w.append(reinterpret_cast<const unsigned char*>(p.bytes.data()), 0, p.bits);
  w.bytes()[3] = static_cast<char>('0' + level);
  w.append(data, rel, relEnd);
  job.skip = p.output;
  job.genuineBytes = (p.bits + (u.to - u.from)) / 8;
  job.crc = u.to - u.from >= 80 ? static_cast<std::uint32_t>(readBits(data, rel + 48, 32)) : 0;
  if (u.terminated) {
    w.put(kBzip2EndMagic >> 24, 24);
    w.put(kBzip2EndMagic & 0xffffff, 24);
    w.put(bzip2Combine(bzip2Combine(0, p.crc), job.crc), 32);
    w.padToByte();
  } else {
    job.genuineBytes = w.bytes().size();  // ends where the input ends
  }
  job.stream = std::move(w.bytes());
  return job;
}

class Bz2Decompressor {
 public:
  Bz2Decompressor() {
    Bzip2ThreadMemory::use(s_);
    const int rc = BZ2_bzDecompressInit(&s_, 0, 0);
    if (rc != BZ_OK) bzip2Failed(rc, "cannot start the decoder");
  }
  ~Bz2Decompressor() { BZ2_bzDecompressEnd(&s_); }
  Bz2Decompressor(const Bz2Decompressor&) = delete;
  Bz2Decompressor& operator=(const Bz2Decompressor&) = delete;
  bz_stream& operator*() noexcept { return s_; }

 private:
  bz_stream s_{};
};

// With firstRoom > 0, output is asked for as the one-thread decoder asks
// for it: the block's first firstRoom bytes, then kOutputChunkSize at a
// time (libbz2 reports nothing of the call in which it finds a block's
// data corrupt while writing it out, so what comes out before such an
// error depends on those sizes).
Decoded decodeJob(const Job& job, std::int64_t firstRoom = 0) {
  Decoded d;
  d.level = job.level;
  if (job.unit.endMark) return d;
  if (firstRoom == 0 && job.unit.terminated) {
    // The common case, a whole well-formed block, without libbz2.
    const std::uint64_t at = prefixFor(static_cast<unsigned>(job.unit.from % 8)).bits;
    std::optional<ByteString> block =
        bzip2DecodeBlock(reinterpret_cast<const unsigned char*>(job.stream.data()),
                         job.stream.size(), at, at + (job.unit.to - job.unit.from), job.level);
    if (block) {
      d.output = std::move(*block);
      d.crc = job.crc;
      d.consumed = job.stream.size();
      return d;
    }
  }
  Bz2Decompressor z;
  bz_stream& s = *z;
  s.next_in = const_cast<char*>(job.stream.data());  // libbz2 only reads next_in
  s.avail_in = static_cast<unsigned>(job.stream.size());
  std::int64_t capacity = std::int64_t{100000} * job.level + (1 << 16);
  ByteStorage out = ByteString::allocate(capacity);
  std::int64_t used = 0;
  std::int64_t pieceEnd = firstRoom > 0 ? job.skip + firstRoom : 0;
  int rc = BZ_OK;
  for (;;) {
    if (firstRoom > 0 && used == pieceEnd) pieceEnd += kOutputChunkSize;
    if (used == capacity) {
      ByteStorage bigger = ByteString::allocate(capacity * 2);
      std::memcpy(bigger.get(), out.get(), static_cast<std::size_t>(used));
      out = std::move(bigger);
      capacity *= 2;
    }
    s.next_out = out.get() + used;
    std::int64_t room = std::min<std::int64_t>(capacity - used, 1 << 30);
    if (firstRoom > 0) room = std::min(room, pieceEnd - used);
    s.avail_out = static_cast<unsigned>(room);
    const unsigned before = s.avail_out;
    rc = BZ2_bzDecompress(&s);
    used += before - s.avail_out;
    if (rc != BZ_OK) break;
    if (s.avail_out > 0) break;  // wants more input than there is
  }
  const std::uint64_t consumed = job.stream.size() - s.avail_in;
  d.consumed = consumed;
  const std::int64_t skip = std::min(job.skip, used);
  const char* begin = out.get() + skip;
  d.output = ByteString(std::move(out), begin, used - skip);
  if (rc == BZ_STREAM_END) {
    d.outcome =
        job.unit.terminated && consumed == job.stream.size() ? Decoded::Clean : Decoded::ReadPast;
    d.crc = job.crc;
  } else if (rc != BZ_OK) {
    d.outcome = consumed <= job.genuineBytes ? Decoded::Failed : Decoded::ReadPast;
    try {
      bzip2Failed(rc, "decompression failed");
    } catch (const CompressionException&) {
      d.error = std::current_exception();
    }
  } else {
    d.outcome = job.unit.terminated ? Decoded::ReadPast : Decoded::Truncated;
  }
  if (d.outcome != Decoded::Failed) d.error = nullptr;
  if (d.outcome == Decoded::ReadPast) d.output = ByteString();
  return d;
}

// ---- finding the magics -------------------------------------------------------

// For each magic and each bit offset within a byte: the 7 bytes the magic
// covers and which of their bits it covers. The third and fourth bytes are
// covered whole at every offset, so a table of their possible pairs rules
// out nearly every position at one look-up.
struct Pattern {
  std::array<unsigned char, 7> bytes{}, mask{};
  int shift = 0;
  bool endMark = false;
};

struct Patterns {
  std::array<Pattern, 16> all;
  // Which patterns have this third byte (high) and fourth byte (low).
  std::vector<std::uint16_t> byPair = std::vector<std::uint16_t>(1 << 16);
  Patterns() {
    for (std::size_t m = 0; m < 2; ++m) {
      for (int shift = 0; shift < 8; ++shift) {
        Pattern& p = all[static_cast<std::size_t>(shift) * 2 + m];
        const std::uint64_t magic = m == 0 ? kBzip2BlockMagic : kBzip2EndMagic;
        const std::uint64_t v = magic << (8 - shift),
                            mask = std::uint64_t{0xffffffffffff} << (8 - shift);
        for (int i = 0; i < 7; ++i) {
          p.bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (48 - 8 * i));
          p.mask[static_cast<std::size_t>(i)] = static_cast<unsigned char>(mask >> (48 - 8 * i));
        }
        p.shift = shift;
        p.endMark = m == 1;
        byPair[static_cast<std::size_t>(p.bytes[2]) << 8 | p.bytes[3]] |=
            static_cast<std::uint16_t>(1u << (static_cast<unsigned>(shift) * 2 + m));
      }
    }
  }
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

// ---- the decoder ------------------------------------------------------------

class ParallelBzip2Decoder final : public Decoder {
 public:
  ParallelBzip2Decoder(int threads, std::size_t startBytes, std::uint64_t falseEvery)
      : startBytes_(startBytes),
        falseEvery_(falseEvery),
        nextFalse_(falseEvery),
        workers_(threads) {}

  void feed(ByteString in) override {
    if (fallback_) {
      fallback_->feed(std::move(in));
      return;
    }
    buf_.append(in.view());
    cuts_.push_back(endByte());
  }

  std::optional<ByteString> pop() override {
    for (;;) {
      if (!out_.empty()) return popOut();
      if (failed_) std::rethrow_exception(failed_);
      if (fallback_) return fallback_->pop();
      if (done_) return std::nullopt;
      const bool blocked = scan();
      if (step(blocked || inputEnded_)) continue;
      if (inputEnded_) {
        failed_ = std::make_exception_ptr(
            CompressionException(Kind::Internal, "bzip2: the parallel decoder lost its place",
                                 CompressionFormat::Bzip2));
      } else {
        return std::nullopt;
      }
    }
  }

  ByteString takePending() override {
    if (!fallback_) cuts_.push_back(endByte());
    ByteString all;
    while (!out_.empty()) {
      all = ByteString::append(all, out_.front());
      out_.pop_front();
    }
    if (fallback_) all = ByteString::append(all, fallback_->takePending());
    return all;
  }

  void finish() override {
    if (failed_) std::rethrow_exception(failed_);
    if (fallback_) fallback_->finish();
  }

  void endInput() override {
    inputEnded_ = true;
    if (fallback_) fallback_->endInput();
  }

  bool drainsAfterEnd() const noexcept override { return true; }

 private:
  std::uint64_t endByte() const noexcept { return base_ + buf_.size(); }
  const unsigned char* data() const noexcept {
    return reinterpret_cast<const unsigned char*>(buf_.data());
  }

  ByteString popOut() {
    ByteString& front = out_.front();
    if (front.size() <= kOutputChunkSize) {
      ByteString c = std::move(front);
      out_.pop_front();
      return c;
    }
    ByteString c = front.take(kOutputChunkSize);
    front = std::move(front).drop(kOutputChunkSize);
    return c;
  }

  void deliver(ByteString c) {
    if (!c.empty()) out_.push_back(std::move(c));
  }

  // Finds candidates in the input not yet searched and hands out their
  // units. True when it stopped because the workers are full.
  bool scan() {
    const Patterns& pats = patterns();
    const std::uint64_t end = endByte();
    if (!workers_.started() && !inputEnded_ && buf_.size() < startBytes_) return false;
    for (;;) {
      if (workers_.full()) return true;
      if (scanByte_ < 2) scanByte_ = 2;
      if (!inputEnded_ && scanByte_ + 4 >= end) break;
      if (scanByte_ >= end) break;
      const unsigned char* d = data() - base_;  // indexed by absolute byte
      if (scanFrom_ == 0) {
        // Past the positions no magic's third and fourth bytes are at, up
        // to the last one a magic may have its third byte at (or, with more
        // input to come, the last one looked at before it comes).
        const std::uint64_t last = end < 4 ? 0 : inputEnded_ ? end - 3 : end - 4;
        std::uint64_t i = scanByte_;
        while (i < last && pats.byPair[static_cast<std::size_t>(d[i]) << 8 | d[i + 1]] == 0) ++i;
        if (i >= last) {
          scanByte_ = inputEnded_ ? end : i;
          continue;
        }
        scanByte_ = i;
      }
      std::uint16_t hits =
          pats.byPair[static_cast<std::size_t>(d[scanByte_]) << 8 | d[scanByte_ + 1]];
      hits = static_cast<std::uint16_t>(hits & ~((1u << scanFrom_) - 1));
      if (hits == 0) {
        ++scanByte_;
        scanFrom_ = 0;
        continue;
      }
      const int i = __builtin_ctz(hits);
      const Pattern& p = pats.all[static_cast<std::size_t>(i)];
      const std::uint64_t j = scanByte_ - 2;
      const std::uint64_t need = p.shift == 0 ? 6 : 7;
      bool match = j + need <= end;
      for (std::size_t k = 0; k < need && match; ++k) {
        match = ((d[j + k] ^ p.bytes[k]) & p.mask[k]) == 0;
      }
      if (!match) {
        scanFrom_ = i + 1;
        continue;
      }
      const std::uint64_t bit = j * 8 + static_cast<std::uint64_t>(p.shift);
      if (!addFalseCandidates(bit)) return true;
      scanFrom_ = i + 1;
      if (p.shift == 0 && j >= base_ + 4 && d[j - 4] == 'B' && d[j - 3] == 'Z' && d[j - 2] == 'h' &&
          d[j - 1] >= '1' && d[j - 1] <= '9') {
        levelGuess_ = d[j - 1] - '0';
      }
      addCandidate(bit, p.endMark);
    }
    if (inputEnded_ && scanByte_ >= end) {
      if (!addFalseCandidates(end * 8)) return true;
      if (open_) {
        if (workers_.full()) return true;
        submit(Unit{open_->from, end * 8, open_->endMark, false});
        open_.reset();
      }
    }
    trim();
    return false;
  }

  // Closes the open candidate's unit at `bit` (the workers have room).
  void addCandidate(std::uint64_t bit, bool endMark) {
    if (open_) submit(Unit{open_->from, bit, open_->endMark, true});
    open_ = Unit{bit, 0, endMark, true};
  }

  // For tests: block candidates at every multiple of falseEvery_ bits before
  // `bit`, as if the magic occurred there. False when the workers are full.
  bool addFalseCandidates(std::uint64_t bit) {
    while (falseEvery_ > 0 && nextFalse_ < bit) {
      if (workers_.full()) return false;
      addCandidate(nextFalse_, false);
      nextFalse_ += falseEvery_;
    }
    if (falseEvery_ > 0 && nextFalse_ == bit) nextFalse_ += falseEvery_;
    return !workers_.full();
  }

  void submit(const Unit& u) {
    auto job = std::make_shared<Job>(makeJob(u, data(), base_, levelGuess_));
    const bool here = u.endMark || (!workers_.started() && inputEnded_);
    workers_.submit([job] { return decodeJob(*job); }, here);
    units_.push_back(u);
  }

  // Forgets the input no longer needed.
  void trim() {
    std::uint64_t keep = scanByte_ >= 2 ? scanByte_ - 2 : 0;
    if (state_ == State::Header) keep = std::min(keep, headerAt_);
    if (current_) keep = std::min(keep, current_->first.from / 8);
    if (!units_.empty()) keep = std::min(keep, units_.front().from / 8);
    if (open_) keep = std::min(keep, open_->from / 8);
    keep = std::max(keep, base_);
    const std::uint64_t drop = keep - base_;
    if (drop < (std::uint64_t{4} << 20) || drop < buf_.size() / 2) return;
    buf_.erase(0, drop);
    base_ = keep;
  }

  // Takes the next unit's result into current_; false if it is not done
  // and waiting is not allowed.
  bool takeUnit(bool mayWait) {
    if (units_.empty()) return false;
    if (!mayWait && !workers_.frontDone()) return false;
    Unit u = units_.front();
    units_.pop_front();
    Decoded d;
    try {
      d = workers_.take();
    } catch (...) {
      failed_ = std::current_exception();
      return true;
    }
    current_.emplace(u, std::move(d));
    return true;
  }

  // Moves the decoding on by one step; false if that needs more input or
  // a wait that is not allowed.
  bool step(bool mayWait) {
    if (state_ == State::Header) return startStream(mayWait);
    if (!current_) {
      if (!takeUnit(mayWait)) return false;
      if (failed_) return true;
    }
    Unit& u = current_->first;
    Decoded& d = current_->second;
    if (u.endMark) return endStream();
    if (d.level != level_) d = redecode(u);
    if (d.outcome == Decoded::ReadPast) {
      // The unit's end is no block's end: join it with the next unit.
      if (units_.empty()) return false;
      if (!mayWait && !workers_.frontDone()) return false;
      const Unit next = units_.front();
      units_.pop_front();
      try {
        (void)workers_.take();
      } catch (...) {  // the merged unit is decoded again here
      }
      u = Unit{u.from, next.to, false, next.terminated};
      d = redecode(u);
      return true;
    }
    if (d.outcome == Decoded::Failed) {
      // As much of the block's output as the one-thread decoder would have
      // been told of: decoded again, asking for output in its sizes.
      const Prefix& p = prefixFor(static_cast<unsigned>(u.from % 8));
      const std::uint64_t read = u.from / 8 + (d.consumed - p.bits / 8);
      if (cutBetween(consumedBefore_, read)) filled_ = 0;
      d = decodeJob(makeJob(u, data(), base_, level_), kOutputChunkSize - filled_);
    } else if (d.outcome == Decoded::Clean) {
      const std::uint64_t read = (u.to + 7) / 8;
      if (cutBetween(consumedBefore_, read)) filled_ = 0;
      filled_ = (filled_ + d.output.size()) % kOutputChunkSize;
      consumedBefore_ = read;
    }
    deliver(std::move(d.output));
    if (d.outcome == Decoded::Clean) {
      combined_ = bzip2Combine(combined_, d.crc);
    } else if (d.outcome == Decoded::Failed) {
      failed_ = d.error;
    } else {
      failed_ = truncated();
    }
    current_.reset();
    return true;
  }

  // The one-thread decoder hands out its partly filled output buffer when
  // its input runs out (at the end of each chunk fed, and at a flush) and
  // at the end of each stream: whether that happened while it read the
  // input bytes [from, to).
  bool cutBetween(std::uint64_t from, std::uint64_t to) {
    while (!cuts_.empty() && cuts_.front() < from) cuts_.pop_front();
    return !cuts_.empty() && cuts_.front() < to;
  }

  Decoded redecode(const Unit& u) { return decodeJob(makeJob(u, data(), base_, level_)); }

  // A stream's end mark, found right after its last block.
  bool endStream() {
    const std::uint64_t at = current_->first.from;
    if (at + 80 > endByte() * 8) {
      if (!inputEnded_) return false;
      failed_ = truncated();
      return true;
    }
    const auto stored = static_cast<std::uint32_t>(readBits(data(), at + 48 - base_ * 8, 32));
    current_.reset();
    if (stored != combined_) {
      try {
        bzip2Failed(BZ_DATA_ERROR, "decompression failed");
      } catch (const CompressionException&) {
        failed_ = std::current_exception();
      }
      return true;
    }
    state_ = State::Header;
    headerAt_ = (at + 80 + 7) / 8;
    afterStream_ = true;
    return true;
  }

  // At a stream's start: a header and a candidate right after it go on in
  // parallel; anything else goes to the one-thread decoder.
  bool startStream(bool mayWait) {
    const std::uint64_t first = (headerAt_ + 4) * 8;
    // Candidates before the first block belong to the end of the last stream.
    while (!units_.empty() && units_.front().from < first) {
      if (!mayWait && !workers_.frontDone()) return false;
      units_.pop_front();
      try {
        (void)workers_.take();
      } catch (...) {
      }
    }
    if (units_.empty() && open_ && open_->from < first) open_.reset();
    const bool known = !units_.empty() || open_ || scanByte_ > headerAt_ + 6 + 2 || inputEnded_;
    if (!known) return false;
    if (inputEnded_ && afterStream_ && headerAt_ == endByte()) {
      done_ = true;
      return true;
    }
    const unsigned char* h = data() + (headerAt_ - base_);
    const bool header = headerAt_ + 4 <= endByte() && h[0] == 'B' && h[1] == 'Z' && h[2] == 'h' &&
                        h[3] >= '1' && h[3] <= '9';
    const std::uint64_t next = !units_.empty() ? units_.front().from : open_ ? open_->from : 0;
    if (!header || next != first) {
      handOver();
      return true;
    }
    level_ = h[3] - '0';
    combined_ = 0;
    filled_ = 0;  // the one-thread decoder hands out its output at a stream's end
    consumedBefore_ = headerAt_;
    state_ = State::Blocks;
    return true;
  }

  // The one-thread decoder takes the input from headerAt_ on.
  void handOver() {
    workers_.drop();
    units_.clear();
    open_.reset();
    fallback_ = makeBzip2Decoder();
    if (afterStream_) {
      // An empty stream puts it where it would be after the stream before.
      static constexpr char kEmpty[] = "BZh9\x17\x72\x45\x38\x50\x90\0\0\0\0";
      fallback_->feed(ByteString(std::string_view(kEmpty, sizeof kEmpty - 1)));
      while (fallback_->pop()) {
      }
    }
    fallback_->feed(ByteString(std::string_view(buf_).substr(headerAt_ - base_)));
    buf_.clear();
    buf_.shrink_to_fit();
    if (inputEnded_) fallback_->endInput();
  }

  // The one-thread decoder's error for input that ends inside a stream.
  static std::exception_ptr truncated() {
    std::unique_ptr<Decoder> d = makeBzip2Decoder();
    d->feed(ByteString(std::string_view("BZh9")));
    try {
      while (d->pop()) {
      }
      d->endInput();
      d->finish();
    } catch (const CompressionException&) {
      return std::current_exception();
    }
    return std::make_exception_ptr(
        CompressionException(Kind::Truncated, "bzip2 data is truncated", CompressionFormat::Bzip2));
  }

  enum class State { Header, Blocks };

  const std::size_t startBytes_;
  const std::uint64_t falseEvery_;  // for tests: 0, or the spacing of false candidates
  std::uint64_t nextFalse_;
  std::string buf_;         // the input from byte base_ on
  std::uint64_t base_ = 0;  // absolute offset of buf_[0]
  std::uint64_t scanByte_ = 2;
  int scanFrom_ = 0;          // the next pattern to try at scanByte_
  std::optional<Unit> open_;  // the last candidate found, its unit not yet closed
  std::deque<Unit> units_;    // handed out, in order, one per workers_ entry
  std::optional<std::pair<Unit, Decoded>> current_;  // taken, not yet delivered
  State state_ = State::Header;
  std::uint64_t headerAt_ = 0;  // Header: the byte where the next stream starts
  bool afterStream_ = false;    // a stream ended at headerAt_
  int level_ = 0;
  int levelGuess_ = 9;
  std::uint32_t combined_ = 0;
  bool inputEnded_ = false;
  bool done_ = false;
  std::deque<ByteString> out_;
  // How the one-thread decoder's output buffer would stand: the input ends
  // at which it hands it out partly filled, the input it had read when the
  // last block's output began, and how full the buffer then was.
  std::deque<std::uint64_t> cuts_;
  std::uint64_t consumedBefore_ = 0;
  std::int64_t filled_ = 0;
  std::exception_ptr failed_;
  std::unique_ptr<Decoder> fallback_;
  OrderedWorkers<Decoded> workers_;  // last: joined before the rest goes
};

}  // namespace

std::unique_ptr<Decoder> makeParallelBzip2Decoder(int threads, std::size_t startBytes,
                                                  std::uint64_t falseEvery) {
  return std::make_unique<ParallelBzip2Decoder>(threads, startBytes, falseEvery);
}

}  // namespace Pellam::Compression::detail
