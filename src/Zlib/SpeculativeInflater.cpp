// gunzip and decompress on threads for a single gzip member or zlib stream
// (or several, one after another): its deflate data cut into stretches
// decoded at once on the workers, each not knowing the 32 KiB before it.
//
// The compressed body of a member is split into regions of `chunk_` bytes.
// A worker is given one region (and a margin after it): it searches the
// region for the first candidate block start (MarkerInflate.hpp), decodes
// from it with the window unknown (16-bit symbols, markers for the window's
// bytes) and stops at the first candidate at or after the next region's
// start, or where the deflate stream ends. The first stretch of a member,
// and any stretch after one that went wrong, begins where decoding stands
// (a known block start) instead of searching.
//
// The owner takes the workers' results in order, keeping `pos_`: the block
// start where the output handed out so far ends, and the window before it.
// A result is taken only when it began exactly at `pos_`. Since both the
// worker before and the search apply the same test, a true block start
// found by the search is where the worker before stopped; a false one
// never equals `pos_` (which is reached by decoding from the member's
// start), so a wrong guess is dropped, never handed out. The markers of a
// result taken are then replaced from the window; a marker that would
// reach before the member's first byte means the data is bad. For any
// result not taken (a false start, a stretch that went wrong, ran out of
// input or of room), zlib's raw inflate, primed with the bits before `pos_`
// and given the window, decodes on the owner's thread from `pos_` to the
// first candidate at or after the next region's start, and the workers'
// results go on from there. So every byte handed out was decoded from the
// member's start by an exact chain of stretches, and where the data is bad,
// zlib itself decodes up to the fault and says what it is.
//
// What is not deflate data goes to the one-thread inflater, at a point
// where it would be judged as here: a header that is not the plain kind
// (a header CRC, reserved flags, a preset dictionary, anything cut short or
// not a header at all), bytes after a zlib stream, a member too small to be
// worth splitting, and one whose first stretch decodes to more than its
// cap (a long run of one byte, which one thread decodes at memory speed).
// The one-thread inflater is handed the input from the start of that
// member (after a member, behind an empty member of its own, so that what
// it meets is judged as a member after the first), and decodes everything
// from there on. The trailers are checked here, as inflate checks them (a
// gzip CRC-32 as soon as its four bytes are in).
//
// Threads: the workers decode stretches; the markers of a stretch taken
// are replaced, and its check value computed, by a second, smaller set of
// workers (the resolver), while this thread works out only the window
// after it (its last 32 KiB). All output goes out through the resolver, in
// order: what zlib decodes here is a unit of its own, run inline.
//
// Memory: at most threads + 2 stretches are on the workers or done and not
// yet taken, and threads / 2 + 2 being resolved; each holds its region of
// input (512 KiB and a margin) and its output as 16-bit symbols. A stretch
// that would decode to more than kExpansion times its region is cut short
// and decoded by zlib instead, so memory is bounded by the thread count,
// not by the input. The buffers are kept for the next stretches.
#include "SpeculativeInflater.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <pellam/Zlib/ZlibException.hpp>
#include <string>
#include <utility>
#include <vector>

#include "../Codec/Parallel/OrderedWorkers.hpp"
#include "InflaterBackend.hpp"
#include "MarkerInflate.hpp"

namespace Pellam::Zlib::detail {

namespace {

using Codec::detail::Decoder;
using Kind = ZlibException::Kind;

constexpr std::int64_t kDefaultChunk = std::int64_t{1} << 19;
constexpr std::size_t kExpansion = 8;       // a stretch's output cap: its region times this
constexpr std::uint64_t kLookahead = 1024;  // the bytes a candidate test may read
constexpr std::size_t kSequentialOut = 65536;

// The check value of a member: CRC-32 (gzip) or Adler-32 (zlib).
struct Check {
  bool gzip = true;
  std::uint32_t value = 0;
  void reset() { value = gzip ? 0 : 1; }
  static std::uint32_t of(bool gzip, const void* p, std::size_t n) {
    return gzip ? libdeflate_crc32(0, p, n) : libdeflate_adler32(1, p, n);
  }
  void update(const void* p, std::size_t n) {
    value = gzip ? libdeflate_crc32(value, p, n) : libdeflate_adler32(value, p, n);
  }
  void append(std::uint32_t other, std::size_t n) {
    const auto len = static_cast<z_off_t>(n);
    value = static_cast<std::uint32_t>(gzip ? crc32_combine(value, other, len)
                                            : adler32_combine(value, other, len));
  }
};

// The last 32 KiB of a member's output (fewer near its start), oldest first,
// ending at bytes[kWindowSize).
struct Window {
  std::array<std::uint8_t, kWindowSize> bytes{};
  std::size_t valid = 0;
  void append(const std::uint8_t* p, std::size_t n) {
    if (n == 0) return;
    if (n >= kWindowSize) {
      std::memcpy(bytes.data(), p + n - kWindowSize, kWindowSize);
      valid = kWindowSize;
      return;
    }
    std::memmove(bytes.data(), bytes.data() + n, kWindowSize - n);
    std::memcpy(bytes.data() + kWindowSize - n, p, n);
    valid = std::min(kWindowSize, valid + n);
  }
};

// ---- a stretch on a worker --------------------------------------------------

// A stretch's input: bytes from its start, then kSpanPadding zero bytes.
struct InputBytes {
  explicit InputBytes(std::size_t n)
      : data(std::make_unique_for_overwrite<std::uint8_t[]>(n)), capacity(n) {}
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;  // without the padding
  std::size_t capacity;
};

struct Job {
  std::shared_ptr<InputBytes> input;
  std::uint64_t base = 0;
  std::optional<BlockStart> start;  // given; otherwise searched for in [searchFrom, stopFrom)
  std::uint64_t searchFrom = 0;
  std::uint64_t stopFrom = kNoStop;
  std::size_t cap = 0;
  bool gzip = true;
};

struct Stretch {
  bool found = false;
  BlockStart start;
  MarkerInflate::Status status = MarkerInflate::Status::Corrupt;
  BlockStart end;
  std::uint64_t endBit = 0;
  std::shared_ptr<Symbols> symbols;  // the window's stand-ins, then the output
  std::size_t size() const noexcept { return symbols->size - kWindowSize; }
  const std::uint16_t* output() const noexcept { return symbols->data.get() + kWindowSize; }
};

// Buffers kept for the next stretches: a stretch's are large, and memory
// fresh from the system costs a page fault a page. Buffer: Symbols or
// InputBytes.
template <class Buffer>
class BufferPool : public std::enable_shared_from_this<BufferPool<Buffer>> {
 public:
  explicit BufferPool(std::size_t keep) : keep_(keep) {}
  std::shared_ptr<Buffer> get(std::size_t capacity) {
    std::unique_ptr<Buffer> b;
    {
      std::lock_guard lock(mutex_);
      while (!free_.empty() && !b) {
        b = std::move(free_.back());
        free_.pop_back();
        if (b->capacity < capacity) b.reset();
      }
    }
    if (!b) b = std::make_unique<Buffer>(capacity);
    b->size = 0;
    std::weak_ptr<BufferPool> pool = this->weak_from_this();
    return std::shared_ptr<Buffer>(b.release(), [pool](Buffer* p) {
      std::unique_ptr<Buffer> owned(p);
      if (std::shared_ptr<BufferPool> keeper = pool.lock()) keeper->put(std::move(owned));
    });
  }

 private:
  void put(std::unique_ptr<Buffer> b) {
    std::lock_guard lock(mutex_);
    if (free_.size() < keep_) free_.push_back(std::move(b));
  }
  const std::size_t keep_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Buffer>> free_;
};

using SymbolPool = BufferPool<Symbols>;
using InputPool = BufferPool<InputBytes>;

// Output in order, with its check value, in chunks of up to 1 MiB: written
// to a file or a pipe, large chunks cost the reader's thread (which writes
// every byte) less than the library's usual 64 KiB (measured: 64 KiB, 256
// KiB and 1 MiB took 365, 315 and 287 ms for 256 MiB into a file).
struct Resolved {
  std::vector<ByteString> chunks;
  std::uint32_t check = 0;
  std::size_t length = 0;
};

ByteString bytesOf(ByteStorage storage, std::size_t n) {
  const char* data = storage.get();
  return ByteString(std::move(storage), data, static_cast<std::int64_t>(n));
}

Stretch decodeStretch(const Job& job, SymbolPool& pool) {
  const BitSpan span{job.input->data.get(), job.input->size, job.base};
  MarkerInflate decoder;
  std::shared_ptr<Symbols> shared = pool.get(kWindowSize + job.cap + kSymbolSlack);
  Symbols& symbols = *shared;
  Stretch s;
  MarkerInflate::Result r;
  std::optional<BlockStart> start = job.start;
  std::uint64_t from = job.searchFrom;
  for (;;) {
    if (!job.start) start = decoder.findCandidate(span, from, job.stopFrom);
    if (!start) return s;
    for (std::size_t j = 0; j < kWindowSize; ++j) {
      symbols.data[j] = static_cast<std::uint16_t>(kFirstMarker + j);
    }
    symbols.size = kWindowSize;
    r = decoder.run(span, *start, job.stopFrom, symbols);
    // A false start usually fails soon: the search goes on after it.
    if (job.start || r.status != MarkerInflate::Status::Corrupt) break;
    from = start->bit + 1;
  }
  s.found = true;
  s.start = *start;
  s.status = r.status;
  s.end = r.end;
  s.endBit = r.endBit;
  if (r.status == MarkerInflate::Status::Stopped || r.status == MarkerInflate::Status::Final) {
    s.symbols = std::move(shared);
  }
  return s;
}

// A stretch's markers replaced from the window before it: symbol v is
// table[v] (a byte for itself below 256, the window's byte above).
struct ResolveJob {
  Stretch stretch;
  std::array<std::uint8_t, kFirstMarker + kWindowSize> table;
  bool gzip = true;
};

Resolved resolveStretch(ResolveJob& job) {
  Resolved r;
  const std::uint16_t* sym = job.stretch.output();
  const std::size_t n = job.stretch.size();
  const std::uint8_t* table = job.table.data();
  Check check{job.gzip, 0};
  check.reset();
  for (std::size_t at = 0; at < n;) {
    const std::size_t m = std::min(n - at, std::size_t{1} << 20);
    ByteStorage storage = ByteString::allocate(static_cast<std::int64_t>(m));
    auto* out = reinterpret_cast<std::uint8_t*>(storage.get());
    for (std::size_t i = 0; i < m; ++i) out[i] = table[sym[at + i]];
    check.update(out, m);
    r.chunks.push_back(bytesOf(std::move(storage), m));
    at += m;
  }
  job.stretch.symbols.reset();
  r.check = check.value;
  r.length = n;
  return r;
}

// ---- zlib's raw inflate from a block start ----------------------------------

class RawInflate {
 public:
  RawInflate() {
    if (inflateInit2(&z, -15) != Z_OK) {
      throw ZlibException(Kind::OutOfMemory, "inflate: out of memory");
    }
  }
  ~RawInflate() { inflateEnd(&z); }
  RawInflate(const RawInflate&) = delete;
  RawInflate& operator=(const RawInflate&) = delete;
  z_stream z{};
};

// ---- the decoder ------------------------------------------------------------

class SpeculativeInflater final : public Decoder {
 public:
  SpeculativeInflater(int threads, int windowBits, InflateBackend backend, GzipEnds ends,
                      std::int64_t chunk, SpeculativeCounts* counts)
      : counts_(counts ? counts : &ownCounts_),
        windowBits_(windowBits),
        backend_(backend),
        ends_(ends),
        chunk_(static_cast<std::uint64_t>(chunk > 0 ? chunk : kDefaultChunk)),
        margin_(chunk_ / 2 + std::min<std::uint64_t>(chunk_, 4096)),
        pool_(std::make_shared<SymbolPool>(2 * static_cast<std::size_t>(std::max(threads, 1)) + 4)),
        inputs_(std::make_shared<InputPool>(static_cast<std::size_t>(std::max(threads, 1)) + 2)),
        workers_(std::max(threads, 1), static_cast<std::size_t>(std::max(threads, 1)) + 2),
        resolver_(std::max(threads / 2, 1),
                  static_cast<std::size_t>(std::max(threads / 2, 1)) + 2) {
    check_.gzip = gzip();
  }

  void feed(ByteString in) override {
    if (in.empty()) return;
    if (fallback_) {
      toFallback_.push_back(std::move(in));
      return;
    }
    inEnd_ += static_cast<std::uint64_t>(in.size());
    in_.push_back(std::move(in));
  }

  std::optional<ByteString> pop() override {
    for (;;) {
      if (!ready_.empty()) {
        ByteString c = std::move(ready_.front());
        ready_.pop_front();
        return c;
      }
      if (!resolver_.empty() && resolver_.frontDone()) {
        takeResolved();
        continue;
      }
      if (fallback_) return popFallback();
      if (failed_) {
        if (!resolver_.empty()) {
          takeResolved();
          continue;
        }
        std::rethrow_exception(failed_);
      }
      if (step()) continue;
      // Nothing more without more input: what is being resolved comes
      // out first once the input has ended.
      if (ended_ && !resolver_.empty()) {
        takeResolved();
        continue;
      }
      return std::nullopt;
    }
  }

  ByteString takePending() override {
    if (ready_.empty() && !resolver_.empty() && resolver_.frontDone()) takeResolved();
    if (!ready_.empty()) {
      ByteString c = std::move(ready_.front());
      ready_.pop_front();
      return c;
    }
    if (fallback_) return fallback_->takePending();
    return ByteString();
  }

  void finish() override {
    if (fallback_) {
      fallback_->finish();
      return;
    }
    if (failed_) std::rethrow_exception(failed_);
    if (mode_ == Mode::Body || mode_ == Mode::Sequential || mode_ == Mode::Trailer) {
      raise(Kind::Truncated, std::string(formatName()) +
                                 " data is truncated: the input ended inside the "
                                 "compressed stream");
    }
  }

  void endInput() override { ended_ = true; }
  bool drainsAfterEnd() const noexcept override { return true; }

 private:
  enum class Mode { Header, Body, Sequential, Trailer, Done };

  // A region's stretch on the workers: where its search began, and where the
  // next region's begins (kNoStop for the last).
  struct Pending {
    std::uint64_t from;
    std::uint64_t next;
  };

  bool gzip() const noexcept { return windowBits_ > 15; }
  const char* formatName() const noexcept { return gzip() ? "gzip" : "zlib"; }

  [[noreturn]] void raise(Kind kind, const std::string& message) const {
    throw ZlibException(kind, message, gzip() ? CompressionFormat::Gzip : CompressionFormat::Zlib);
  }

  // Records an error to be thrown once the output before it is out.
  void failWith(Kind kind, const std::string& message) {
    try {
      raise(kind, message);
    } catch (...) {
      failed_ = std::current_exception();
    }
  }

  // One step of work; false when nothing can be done without more input
  // (or when everything is done).
  bool step() {
    trimInput();
    switch (mode_) {
      case Mode::Header:
        return readHeader();
      case Mode::Body:
        return body();
      case Mode::Sequential:
        if (!pending_.empty() || nextRegion_ > 0) submit();
        return sequential();
      case Mode::Trailer:
        return readTrailer();
      case Mode::Done:
        if (inEnd_ > at_) {
          handOver(at_);  // bytes after a zlib stream: the one-thread inflater says what they are
          return true;
        }
        return false;
    }
    return false;
  }

  // ---- input ----------------------------------------------------------------

  std::uint64_t inBase_ = 0;  // where in_'s first chunk begins in the input

  // Drops the chunks wholly before what may still be read.
  void trimInput() {
    std::uint64_t keep = at_;
    // At a member's start it may still go to the one-thread inflater whole.
    if (mode_ == Mode::Body) keep = pos_.bit == bodyBit_ ? memberStart_ : pos_.bit / 8;
    if (mode_ == Mode::Sequential) keep = std::min(seqFed_, pos_.bit / 8);
    while (!in_.empty() && inBase_ + static_cast<std::uint64_t>(in_.front().size()) <= keep) {
      inBase_ += static_cast<std::uint64_t>(in_.front().size());
      in_.pop_front();
    }
  }

  // Input bytes [from, to) (to <= inEnd_) into `b`, padded.
  void gatherInto(InputBytes& b, std::uint64_t from, std::uint64_t to) const {
    std::uint8_t* out = b.data.get();
    std::uint64_t base = inBase_;
    for (const ByteString& c : in_) {
      const std::uint64_t end = base + static_cast<std::uint64_t>(c.size());
      if (end > from && base < to) {
        const std::uint64_t a = std::max(from, base), e = std::min(to, end);
        std::memcpy(out + (a - from), c.data() + (a - base), static_cast<std::size_t>(e - a));
      }
      base = end;
      if (base >= to) break;
    }
    b.size = static_cast<std::size_t>(to - from);
    std::memset(out + b.size, 0, kSpanPadding);
  }

  // Input bytes [from, to) (to <= inEnd_) followed by `padding` zero bytes.
  ByteString gather(std::uint64_t from, std::uint64_t to, std::size_t padding) const {
    const auto n = static_cast<std::int64_t>(to - from + padding);
    ByteStorage storage = ByteString::allocate(std::max<std::int64_t>(n, 1));
    char* out = storage.get();
    std::uint64_t base = inBase_;
    for (const ByteString& c : in_) {
      const std::uint64_t end = base + static_cast<std::uint64_t>(c.size());
      if (end > from && base < to) {
        const std::uint64_t a = std::max(from, base), b = std::min(to, end);
        std::memcpy(out + (a - from), c.data() + (a - base), static_cast<std::size_t>(b - a));
      }
      base = end;
      if (base >= to) break;
    }
    std::memset(out + (to - from), 0, padding);
    const char* data = storage.get();
    return ByteString(std::move(storage), data, n);
  }

  std::uint8_t byteAt(std::uint64_t at) const {
    std::uint64_t base = inBase_;
    for (const ByteString& c : in_) {
      const std::uint64_t end = base + static_cast<std::uint64_t>(c.size());
      if (at < end) return static_cast<std::uint8_t>(c.data()[at - base]);
      base = end;
    }
    return 0;
  }

  // ---- headers and trailers ----------------------------------------------------

  enum class Parsed { Yes, NeedMore, No };

  // A plain header at at_: gzip's fixed ten bytes with at most FTEXT, FEXTRA,
  // FNAME and FCOMMENT, or zlib's two bytes without a preset dictionary.
  Parsed parseHeader(std::uint64_t& size) const {
    const std::uint64_t have = inEnd_ - at_;
    const auto b = [&](std::uint64_t i) { return byteAt(at_ + i); };
    if (!gzip()) {
      if (have < 2) return Parsed::NeedMore;
      const unsigned cmf = b(0), flg = b(1);
      if ((cmf & 15) != 8 || (cmf >> 4) > 7 || ((cmf << 8) | flg) % 31 != 0 || (flg & 32)) {
        return Parsed::No;
      }
      size = 2;
      return Parsed::Yes;
    }
    if (have < 10) return Parsed::NeedMore;
    if (b(0) != 0x1f || b(1) != 0x8b || b(2) != 8) return Parsed::No;
    const unsigned flags = b(3);
    if (flags & ~(1u | 4u | 8u | 16u)) return Parsed::No;  // a header CRC or reserved flags
    std::uint64_t at = 10;
    if (flags & 4) {
      if (have < at + 2) return Parsed::NeedMore;
      at += 2 + (b(at) | (static_cast<std::uint64_t>(b(at + 1)) << 8));
      if (have < at) return Parsed::NeedMore;
    }
    for (unsigned flag : {8u, 16u}) {
      if (!(flags & flag)) continue;
      while (at < have && b(at) != 0) ++at;
      if (at >= have) return Parsed::NeedMore;
      ++at;
    }
    size = at;
    return Parsed::Yes;
  }

  bool readHeader() {
    if (inEnd_ == at_) return false;  // the end here is a clean one
    std::uint64_t size = 0;
    switch (parseHeader(size)) {
      case Parsed::NeedMore:
        if (!ended_) return false;
        [[fallthrough]];
      case Parsed::No:
        handOver(at_);
        return true;
      case Parsed::Yes:
        break;
    }
    memberStart_ = at_;
    pos_ = BlockStart{8 * (at_ + size), false};
    bodyBit_ = pos_.bit;
    window_.valid = 0;
    check_.reset();
    length_ = 0;
    nextRegion_ = 0;
    probe_.reset();
    mode_ = Mode::Body;
    return true;
  }

  std::uint32_t word(std::uint64_t at, bool bigEndian) const {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const std::uint32_t byte = byteAt(at + static_cast<std::uint64_t>(i));
      v |= bigEndian ? byte << (24 - 8 * i) : byte << (8 * i);
    }
    return v;
  }

  bool readTrailer() {
    if (!resolver_.empty()) {
      takeResolved();  // the check value is complete once all output is
      return true;
    }
    const std::uint64_t have = inEnd_ - at_;
    if (have < 4) return false;
    if (word(at_, !gzip()) != check_.value) {
      failWith(Kind::CorruptData,
               std::string(formatName()) + " data is corrupt: incorrect data check");
      return true;
    }
    if (!gzip()) {
      at_ += 4;
      ++members_;
      mode_ = Mode::Done;
      return true;
    }
    if (have < 8) return false;
    if (word(at_ + 4, false) != static_cast<std::uint32_t>(length_)) {
      failWith(Kind::CorruptData, "gzip data is corrupt: incorrect length check");
      return true;
    }
    at_ += 8;
    ++members_;
    mode_ = Mode::Header;
    return true;
  }

  // The deflate data ended at bit `bit`: the trailer follows at the next byte.
  void endBody(std::uint64_t bit) {
    workers_.drop();
    pending_.clear();
    seq_.reset();
    at_ = (bit + 7) / 8;
    mode_ = Mode::Trailer;
  }

  // ---- the one-thread inflater -------------------------------------------------

  // From input byte `from` (where a member or whatever follows one begins)
  // the one-thread inflater decodes everything.
  void handOver(std::uint64_t from) {
    workers_.drop();
    pending_.clear();
    seq_.reset();
    counts_->handedOver = true;
    while (!resolver_.empty()) takeResolved();
    fallback_ = makeInflater(windowBits_, backend_, ends_);
    if (members_ > 0) {
      // An empty member (stream) of its own first, its output nothing.
      static constexpr unsigned char kEmptyGzip[] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3,
                                                     3,    0,    0, 0, 0, 0, 0, 0, 0, 0};
      static constexpr unsigned char kEmptyZlib[] = {0x78, 0x9c, 3, 0, 0, 0, 0, 1};
      toFallback_.push_back(
          gzip() ? ByteString(std::string_view(reinterpret_cast<const char*>(kEmptyGzip),
                                               sizeof kEmptyGzip))
                 : ByteString(std::string_view(reinterpret_cast<const char*>(kEmptyZlib),
                                               sizeof kEmptyZlib)));
    }
    std::uint64_t base = inBase_;
    for (ByteString& c : in_) {
      const std::uint64_t end = base + static_cast<std::uint64_t>(c.size());
      if (end > from) {
        toFallback_.push_back(
            from > base ? std::move(c).drop(static_cast<std::int64_t>(from - base)) : std::move(c));
      }
      base = end;
    }
    in_.clear();
  }

  std::optional<ByteString> popFallback() {
    for (;;) {
      if (std::optional<ByteString> c = fallback_->pop()) {
        if (!c->empty()) return c;
        continue;
      }
      if (!toFallback_.empty()) {
        fallback_->feed(std::move(toFallback_.front()));
        toFallback_.pop_front();
        continue;
      }
      if (ended_ && !fallbackEnded_) {
        fallbackEnded_ = true;
        fallback_->endInput();
        if (fallback_->drainsAfterEnd()) continue;
      }
      return std::nullopt;
    }
  }

  // ---- output ---------------------------------------------------------------

  // Output goes out in order through the resolver: a unit resolved here
  // (inline) waits its turn behind those on its workers.
  void takeResolved() {
    Resolved r = resolver_.take();
    check_.append(r.check, r.length);
    length_ += r.length;
    for (ByteString& c : r.chunks) ready_.push_back(std::move(c));
  }

  // Bytes zlib decoded, in order.
  void emitBytes(ByteString bytes) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto n = static_cast<std::size_t>(bytes.size());
    window_.append(p, n);
    auto r = std::make_shared<Resolved>();
    r->check = Check::of(gzip(), p, n);
    r->length = n;
    r->chunks.push_back(std::move(bytes));
    if (resolver_.full()) takeResolved();
    resolver_.submit([r] { return std::move(*r); }, true);
  }

  // Hands out a stretch's output, its markers replaced from the window (on
  // a worker); false (nothing handed out) when one reaches before the
  // member's start. Here only the window after the stretch is worked out.
  bool emitStretch(Stretch& s) {
    const std::size_t n = s.size();
    const std::uint16_t* out = s.output();
    if (window_.valid < kWindowSize) {
      const std::size_t unknown = kWindowSize - window_.valid;
      for (std::size_t i = 0; i < n; ++i) {
        if (out[i] >= kFirstMarker && static_cast<std::size_t>(out[i] - kFirstMarker) < unknown) {
          return false;
        }
      }
    }
    counts_->fromStretches += static_cast<std::int64_t>(n);
    auto job = std::make_shared<ResolveJob>();
    job->gzip = gzip();
    for (unsigned v = 0; v < kFirstMarker; ++v) job->table[v] = static_cast<std::uint8_t>(v);
    std::memcpy(job->table.data() + kFirstMarker, window_.bytes.data(), kWindowSize);
    // The window after the stretch: its last 32 KiB of output (or all of it,
    // after the window before).
    const std::size_t last = std::min(n, kWindowSize);
    std::array<std::uint8_t, kWindowSize> end;
    for (std::size_t i = 0; i < last; ++i) end[i] = job->table[out[n - last + i]];
    window_.append(end.data(), last);
    job->stretch = std::move(s);
    if (resolver_.full()) takeResolved();
    resolver_.submit([job] { return resolveStretch(*job); });
    return true;
  }

  // ---- the body on the workers ----------------------------------------------------

  std::uint64_t regionBit(std::uint64_t r) const { return bodyBit_ + r * 8 * chunk_; }

  // Puts stretches on the workers while there is room and input for them.
  // Returns false when the next stretch must wait for more input.
  bool submit() {
    while (!workers_.full() && nextRegion_ != kNoStop) {
      Job job;
      job.gzip = gzip();
      Pending p{};
      std::uint64_t r = 0;
      if (pending_.empty() && mode_ == Mode::Body) {
        // Decoding stands at pos_: the next stretch begins there and runs
        // to the first region after it.
        job.start = pos_;
        p.from = pos_.bit;
        r = std::max<std::uint64_t>(nextRegion_, 1);
        while (regionBit(r) <= pos_.bit) ++r;
      } else {
        if (nextRegion_ == 0) return true;
        p.from = regionBit(nextRegion_);
        job.searchFrom = p.from;
        r = nextRegion_ + 1;
      }
      const std::uint64_t firstByte = p.from / 8;
      const std::uint64_t next = regionBit(r);
      const std::uint64_t want = next / 8 + margin_;
      if (job.start && pos_.bit == bodyBit_ && (ended_ || inEnd_ < want)) {
        // At a member's start: a member that ends (or goes wrong, or
        // decodes to far more than its input) before the first stretch's
        // input is in is not split; neither is one that fits it.
        if (ended_ ? inEnd_ < want : probeSaysOneThread()) {
          handOver(memberStart_);
          return true;
        }
        if (inEnd_ < want) return false;
      }
      if (!ended_ && inEnd_ < want) return false;
      if (!job.start && firstByte >= inEnd_) {
        nextRegion_ = kNoStop;
        return true;
      }
      p.next = next / 8 >= inEnd_ ? kNoStop : next;
      nextRegion_ = p.next == kNoStop ? kNoStop : r;
      const std::uint64_t lastByte = std::min(want, inEnd_);
      job.base = firstByte;
      job.stopFrom = p.next;
      job.input = inputs_->get(static_cast<std::size_t>(chunk_ + margin_) + kSpanPadding);
      gatherInto(*job.input, firstByte, lastByte);
      // One cap for every stretch (a region and its margin at most), so that
      // every buffer kept can be used again.
      job.cap = static_cast<std::size_t>(chunk_ + margin_) * kExpansion + (std::size_t{1} << 16);
      auto shared = std::make_shared<Job>(std::move(job));
      pending_.push_back(p);
      workers_.submit([shared, pool = pool_] { return decodeStretch(*shared, *pool); });
    }
    return true;
  }

  // While a member's start waits for its first stretch's input: zlib runs
  // over what is in (its output dropped) to see whether the member ends,
  // goes wrong or decodes to more than a stretch may hold before then; if
  // so, the one-thread inflater takes the member, at once (so that what
  // follows it is judged as the input comes, as one thread judges it).
  bool probeSaysOneThread() {
    if (!probe_) {
      probe_ = std::make_unique<RawInflate>();
      probeFed_ = bodyBit_ / 8;
      probeOut_ = 0;
    }
    z_stream& z = probe_->z;
    std::array<unsigned char, 32768> sink;
    for (;;) {
      const char* piece = nullptr;
      std::uint64_t pieceSize = 0;
      std::uint64_t base = inBase_;
      for (const ByteString& c : in_) {
        const std::uint64_t end = base + static_cast<std::uint64_t>(c.size());
        if (probeFed_ < end) {
          piece = c.data() + (probeFed_ - base);
          pieceSize = std::min<std::uint64_t>(end - probeFed_, std::uint64_t{1} << 30);
          break;
        }
        base = end;
      }
      if (!piece) return false;  // all of the input so far: no verdict yet
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece));
      z.avail_in = static_cast<uInt>(pieceSize);
      z.next_out = sink.data();
      z.avail_out = static_cast<uInt>(sink.size());
      const int rc = inflate(&z, Z_NO_FLUSH);
      probeFed_ += pieceSize - z.avail_in;
      probeOut_ += sink.size() - z.avail_out;
      if (rc == Z_STREAM_END || (rc != Z_OK && rc != Z_BUF_ERROR)) return true;
      if (probeOut_ > (chunk_ + margin_) * kExpansion) return true;
    }
  }

  bool body() {
    submit();
    if (fallback_) return true;
    if (pending_.empty()) return false;
    if (!ended_ && !workers_.full() && !workers_.frontDone()) return false;
    if (resolver_.full()) {
      takeResolved();
      return true;
    }
    Stretch s = workers_.take();
    const Pending p = pending_.front();
    pending_.pop_front();
    if (pos_.bit >= p.next) return true;  // decoding is past it already
    using Status = MarkerInflate::Status;
    if (s.status == Status::Full && pos_.bit == bodyBit_) {
      // The member's first stretch decodes to more than its cap: data this
      // compressible (a long run of one byte) is decoded faster by the
      // one-thread inflater than split, and nothing of it is out yet.
      handOver(memberStart_);
      return true;
    }
    const bool ok = s.found && s.start == pos_ &&
                    (s.status == Status::Stopped || s.status == Status::Final) && emitStretch(s);
    if (!ok) {
      startSequential(p.next);
      return true;
    }
    if (s.status == Status::Final) {
      endBody(s.endBit);
    } else {
      pos_ = s.end;
    }
    return true;
  }

  // ---- the body by zlib, on this thread --------------------------------------------

  void startSequential(std::uint64_t target) {
    seq_ = std::make_unique<RawInflate>();
    z_stream& z = seq_->z;
    if (window_.valid > 0) {
      inflateSetDictionary(&z, window_.bytes.data() + (kWindowSize - window_.valid),
                           static_cast<uInt>(window_.valid));
    }
    if (pos_.stored) {
      inflatePrime(&z, 3, 0);  // a stored block's header; LEN is next
      seqFed_ = pos_.bit / 8;
    } else {
      const unsigned r = pos_.bit % 8;
      seqFed_ = pos_.bit / 8;
      if (r != 0) {
        inflatePrime(&z, static_cast<int>(8 - r), byteAt(seqFed_) >> r);
        ++seqFed_;
      }
    }
    seqTarget_ = target;
    mode_ = Mode::Sequential;
  }

  // Whether the block start at `here` (zlib stands there) is where the
  // stretches take over: a candidate at or after the target.
  bool stopsAt(std::uint64_t here) {
    const std::uint64_t from = here / 8;
    const std::uint64_t to = std::min(inEnd_, from + kLookahead);
    ByteString bytes = gather(from, to, kSpanPadding);
    const BitSpan span{reinterpret_cast<const std::uint8_t*>(bytes.data()),
                       static_cast<std::size_t>(to - from), from};
    std::optional<BlockStart> c = candidates_.candidateAt(span, here);
    if (!c || c->bit < seqTarget_) return false;
    seq_.reset();
    pos_ = *c;
    mode_ = Mode::Body;
    return true;
  }

  bool sequential() {
    z_stream& z = seq_->z;
    if (seqBoundary_) {
      // A block start to judge, once the bytes after it are in.
      if (!ended_ && inEnd_ < *seqBoundary_ / 8 + kLookahead) return false;
      const std::uint64_t here = *seqBoundary_;
      seqBoundary_.reset();
      if (stopsAt(here)) return true;
    }
    const std::uint64_t limit = inEnd_;
    if (seqFed_ >= limit && !ended_) return false;
    // The piece of the chunk that holds seqFed_, up to the limit.
    std::uint64_t base = inBase_;
    const char* piece = nullptr;
    std::uint64_t pieceSize = 0;
    for (const ByteString& c : in_) {
      const std::uint64_t end = base + static_cast<std::uint64_t>(c.size());
      if (seqFed_ < end) {
        piece = c.data() + (seqFed_ - base);
        pieceSize = std::min(end, std::max(limit, seqFed_)) - seqFed_;
        break;
      }
      base = end;
    }
    pieceSize = std::min<std::uint64_t>(pieceSize, std::uint64_t{1} << 30);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece));
    z.avail_in = static_cast<uInt>(pieceSize);
    if (!seqOut_) {
      seqOut_ = ByteString::allocate(static_cast<std::int64_t>(kSequentialOut));
      seqUsed_ = 0;
    }
    z.next_out = reinterpret_cast<Bytef*>(seqOut_.get() + seqUsed_);
    z.avail_out = static_cast<uInt>(kSequentialOut - seqUsed_);
    const int rc = inflate(&z, Z_BLOCK);
    const std::uint64_t consumed = pieceSize - z.avail_in;
    seqFed_ += consumed;
    const std::size_t produced = kSequentialOut - seqUsed_ - z.avail_out;
    if (produced > 0) {
      seqUsed_ += produced;
      counts_->fromZlib += static_cast<std::int64_t>(produced);
    }
    const auto flushOut = [&] {
      if (seqUsed_ == 0) return;
      emitBytes(bytesOf(std::move(seqOut_), seqUsed_));
      seqOut_ = ByteStorage();
      seqUsed_ = 0;
    };
    if (seqUsed_ == kSequentialOut) flushOut();
    const std::uint64_t here = 8 * seqFed_ - static_cast<unsigned>(z.data_type & 7);
    switch (rc) {
      case Z_STREAM_END:
        flushOut();
        endBody(here);
        return true;
      case Z_OK:
      case Z_BUF_ERROR:
        break;
      case Z_MEM_ERROR:
        flushOut();
        failWith(Kind::OutOfMemory, "inflate: out of memory");
        return true;
      default:
        flushOut();
        failWith(Kind::CorruptData, std::string(formatName()) +
                                        " data is corrupt: " + (z.msg ? z.msg : "invalid data"));
        return true;
    }
    const bool atBoundary = (z.data_type & 128) != 0 && (z.data_type & 64) == 0;
    if (atBoundary && seqTarget_ != kNoStop && here + 16 >= seqTarget_) {
      flushOut();
      if (!ended_ && inEnd_ < here / 8 + kLookahead) {
        seqBoundary_ = here;
        return true;
      }
      if (stopsAt(here)) return true;
    }
    if (consumed == 0 && produced == 0 && !atBoundary) {
      if (ended_ && seqFed_ >= inEnd_) {
        flushOut();  // the input ended inside the deflate data
        return false;
      }
      if (!ended_) {
        flushOut();
        return false;
      }
    }
    return true;
  }

  SpeculativeCounts ownCounts_;
  SpeculativeCounts* const counts_;
  const int windowBits_;
  const InflateBackend backend_;
  const GzipEnds ends_;  // how the one-thread inflater judges the end of the input
  const std::uint64_t chunk_;
  const std::uint64_t margin_;

  std::deque<ByteString> in_;  // the input from inBase_ on
  std::uint64_t inEnd_ = 0;    // the input fed so far
  bool ended_ = false;

  Mode mode_ = Mode::Header;
  std::uint64_t at_ = 0;  // Header, Trailer, Done: the byte being read
  std::int64_t members_ = 0;
  std::uint64_t memberStart_ = 0;
  std::uint64_t bodyBit_ = 0;  // where the member's deflate data begins
  BlockStart pos_;             // where the output handed out ends
  Window window_;
  Check check_;
  std::uint64_t length_ = 0;

  std::deque<Pending> pending_;   // the stretches on the workers, in order
  std::uint64_t nextRegion_ = 0;  // the region to search next (0: decoding starts at pos_)

  std::unique_ptr<RawInflate> seq_;
  std::uint64_t seqFed_ = 0;  // the input byte zlib reads next
  std::uint64_t seqTarget_ = 0;
  ByteStorage seqOut_;
  std::size_t seqUsed_ = 0;
  std::optional<std::uint64_t> seqBoundary_;  // a block start zlib stands at, to judge
  MarkerInflate candidates_;
  std::unique_ptr<RawInflate> probe_;  // at a member's start, before its first stretch
  std::uint64_t probeFed_ = 0;
  std::uint64_t probeOut_ = 0;

  std::deque<ByteString> ready_;  // output not yet handed out
  std::exception_ptr failed_;

  std::unique_ptr<Decoder> fallback_;
  std::deque<ByteString> toFallback_;
  bool fallbackEnded_ = false;

  std::shared_ptr<SymbolPool> pool_;
  std::shared_ptr<InputPool> inputs_;
  Codec::detail::OrderedWorkers<Stretch> workers_;
  Codec::detail::OrderedWorkers<Resolved> resolver_;  // last: joined first
};

}  // namespace

std::unique_ptr<Codec::detail::Decoder> makeSpeculativeInflater(int threads, int windowBits,
                                                                InflateBackend backend,
                                                                GzipEnds ends,
                                                                std::int64_t chunkBytes,
                                                                SpeculativeCounts* counts) {
  return std::make_unique<SpeculativeInflater>(threads, windowBits, backend, ends, chunkBytes,
                                               counts);
}

}  // namespace Pellam::Zlib::detail
