// The gzip index: building it in one pass with inflate's block mode, its
// saved form, and reading from a checkpoint with a primed raw inflate.
#include <zlib.h>
#if PELLAM_HAVE_ISAL
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <pellam/Compression/CompressionFormat.hpp>
#include <pellam/Internal/Primitives.hpp>
#include <pellam/Zlib/GzipIndex.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Pellam::Zlib {

namespace {

using Kind = CompressionException::Kind;

constexpr std::int64_t windowSize = 32768;
constexpr std::int64_t probeSize = 8;
constexpr std::size_t outChunk = 65536;
// zlib counts input in 32 bits: a larger chunk is fed in pieces (the rest
// pushed back on its stream).
constexpr std::int64_t maxFeed = std::int64_t{1} << 30;
constexpr char magic[] = "\x89PGZIX\r\n";
constexpr std::uint32_t formatVersion = 1;
constexpr std::uint32_t flagCompressedWindows = 1;

[[noreturn]] void raise(Kind kind, const std::string& message) {
  throw ZlibException(kind, message, CompressionFormat::Gzip);
}

[[noreturn]] void refuse(Kind kind, const std::string& message) {
  throw GzipIndexException(kind, "gzip index: " + message, CompressionFormat::Gzip);
}

// One z_stream for inflating, ended however its owner ends.
class InflateStream {
 public:
  explicit InflateStream(int windowBits) {
    int r = inflateInit2(&z, windowBits);
    if (r == Z_MEM_ERROR) raise(Kind::OutOfMemory, "inflate: out of memory");
    if (r != Z_OK) raise(Kind::Internal, "inflate: zlib refused to start");
  }
  ~InflateStream() { inflateEnd(&z); }
  InflateStream(const InflateStream&) = delete;
  InflateStream& operator=(const InflateStream&) = delete;

  // Throws for inflate's failures; Z_BUF_ERROR (no progress) is not one.
  void check(int r) const {
    if (r == Z_OK || r == Z_STREAM_END || r == Z_BUF_ERROR) return;
    std::string what = z.msg ? z.msg : "invalid data";
    if (r == Z_DATA_ERROR) raise(Kind::CorruptData, "gzip: " + what);
    if (r == Z_NEED_DICT) raise(Kind::NeedsDictionary, "gzip: needs a dictionary");
    if (r == Z_MEM_ERROR) raise(Kind::OutOfMemory, "gzip: out of memory");
    raise(Kind::Internal, "gzip: inflate failed (code " + std::to_string(r) + ")");
  }

  z_stream z{};
};

// The CRC-32 of the output, continued over n more bytes.
std::uint32_t crcMore(std::uint32_t crc, const unsigned char* p, std::size_t n) {
#if PELLAM_HAVE_ISAL
  return crc32_gzip_refl(crc, p, n);
#else
  return static_cast<std::uint32_t>(crc32(crc, p, static_cast<uInt>(n)));
#endif
}

const unsigned char* bytesOf(const ByteString& b) {
  return reinterpret_cast<const unsigned char*>(b.data());
}

// The bytes at [from, from + probeSize) that lie in the chunk starting at
// file offset chunkStart, appended to the probe until it is full.
void feedProbe(ByteString& probe, std::int64_t from, std::int64_t chunkStart,
               const ByteString& chunk) {
  std::int64_t next = from + probe.size();
  std::int64_t end = from + probeSize;
  std::int64_t lo = std::max(next, chunkStart);
  std::int64_t hi = std::min(end, chunkStart + chunk.size());
  if (lo != next || hi <= lo) return;
  probe = ByteString::append(probe, chunk.slice(lo - chunkStart, hi - lo));
}

std::int64_t probeStart(const GzipCheckpoint& c) { return c.compressed - (c.bits ? 1 : 0); }

// The last up to 32 KiB of output, in a ring.
class Window {
 public:
  void add(const unsigned char* p, std::size_t n) {
    if (n >= ring_.size()) {
      std::memcpy(ring_.data(), p + n - ring_.size(), ring_.size());
      head_ = 0;
    } else {
      std::size_t first = std::min(n, ring_.size() - head_);
      std::memcpy(ring_.data() + head_, p, first);
      std::memcpy(ring_.data(), p + first, n - first);
      head_ = (head_ + n) % ring_.size();
    }
  }
  // The last n (<= 32 KiB) bytes added.
  ByteString last(std::int64_t n) const {
    auto count = static_cast<std::size_t>(n);
    return ByteString::create(n, [&](char* out, std::int64_t) {
      std::size_t start = (head_ + ring_.size() - count) % ring_.size();
      std::size_t first = std::min(count, ring_.size() - start);
      std::memcpy(out, ring_.data() + start, first);
      std::memcpy(out + first, ring_.data(), count - first);
    });
  }

 private:
  std::vector<char> ring_ = std::vector<char>(static_cast<std::size_t>(windowSize));
  std::size_t head_ = 0;
};

// Little-endian writing and checked reading of the saved form.
void putU(std::string& s, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

class Cursor {
 public:
  Cursor(std::string_view data) : data_(data) {}  // NOLINT(google-explicit-constructor)
  std::uint64_t u(int bytes) {
    need(static_cast<std::size_t>(bytes));
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) {
      v |= std::uint64_t{static_cast<unsigned char>(data_[pos_ + static_cast<std::size_t>(i)])}
           << (8 * i);
    }
    pos_ += static_cast<std::size_t>(bytes);
    return v;
  }
  std::int64_t i64() {
    std::uint64_t v = u(8);
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      refuse(Kind::CorruptData, "a negative offset");
    }
    return static_cast<std::int64_t>(v);
  }
  std::string_view bytes(std::size_t n) {
    need(n);
    auto v = data_.substr(pos_, n);
    pos_ += n;
    return v;
  }
  std::size_t left() const { return data_.size() - pos_; }

 private:
  void need(std::size_t n) const {
    if (data_.size() - pos_ < n) refuse(Kind::CorruptData, "a field runs past the end");
  }
  std::string_view data_;
  std::size_t pos_ = 0;
};

std::uint32_t crcOf(std::string_view s) {
  uLong crc = crc32(0, Z_NULL, 0);
  while (!s.empty()) {
    auto n = static_cast<uInt>(std::min<std::size_t>(s.size(), 1u << 30));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(s.data()), n);
    s.remove_prefix(n);
  }
  return static_cast<std::uint32_t>(crc);
}

std::string deflateWindow(const ByteString& window) {
  uLongf size = compressBound(static_cast<uLong>(window.size()));
  std::string out(size, '\0');
  int r = compress2(reinterpret_cast<Bytef*>(out.data()), &size, bytesOf(window),
                    static_cast<uLong>(window.size()), 6);
  if (r == Z_MEM_ERROR) raise(Kind::OutOfMemory, "gzip index: out of memory");
  if (r != Z_OK) raise(Kind::Internal, "gzip index: compressing a window failed");
  out.resize(size);
  return out;
}

ByteString inflateWindow(std::string_view stored, std::int64_t size) {
  if (size == 0) {
    if (!stored.empty()) refuse(Kind::CorruptData, "a stored window of the wrong size");
    return ByteString();
  }
  bool ok = true;
  ByteString out = ByteString::create(size, [&](char* p, std::int64_t) {
    uLongf got = static_cast<uLongf>(size);
    uLong used = static_cast<uLong>(stored.size());
    int r = uncompress2(reinterpret_cast<Bytef*>(p), &got,
                        reinterpret_cast<const Bytef*>(stored.data()), &used);
    ok = r == Z_OK && got == static_cast<uLongf>(size) && used == stored.size();
  });
  if (!ok) refuse(Kind::CorruptData, "a stored window does not decompress to its size");
  return out;
}

}  // namespace

GzipIndex GzipIndex::build(InputStream<ByteString> gzipFile, std::int64_t spacing) {
  if (spacing < 1) throw std::invalid_argument("GzipIndex::build: spacing must be at least 1");
  GzipIndex index;
  index.spacing_ = spacing;
  InflateStream zs(15 + 16);
  z_stream& z = zs.z;
  std::vector<unsigned char> out(outChunk);
  Window window;

  ByteString cur, prev;
  std::int64_t curStart = 0, prevStart = 0, fed = 0;
  std::int64_t total = 0, memberOut = 0, lastCheckpoint = 0;
  std::vector<std::size_t> pendingProbes;
  bool inMember = false;  // a member has begun and not ended
  int magicSeen = 0;      // between members: bytes of the next one's magic checked
  bool anyMember = false;

  auto position = [&] { return curStart + (cur.size() - static_cast<std::int64_t>(z.avail_in)); };
  auto record = [&](GzipCheckpoint c) {
    std::int64_t from = probeStart(c);
    feedProbe(c.probe, from, prevStart, prev);
    feedProbe(c.probe, from, curStart, cur);
    index.checkpoints_.push_back(std::move(c));
    if (index.checkpoints_.back().probe.size() < probeSize) {
      pendingProbes.push_back(index.checkpoints_.size() - 1);
    }
    lastCheckpoint = total;
  };

  for (;;) {
    if (z.avail_in == 0) {
      auto chunk = gzipFile._read();
      if (!chunk) break;
      if (chunk->size() == 0) continue;
      if (chunk->size() > maxFeed) {
        gzipFile._unRead(chunk->drop(maxFeed));
        *chunk = chunk->take(maxFeed);
      }
      prev = std::move(cur);
      prevStart = curStart;
      cur = std::move(*chunk);
      curStart = fed;
      fed += cur.size();
      z.next_in = const_cast<Bytef*>(bytesOf(cur));
      z.avail_in = static_cast<uInt>(cur.size());
      std::erase_if(pendingProbes, [&](std::size_t i) {
        auto& c = index.checkpoints_[i];
        feedProbe(c.probe, probeStart(c), curStart, cur);
        return c.probe.size() == probeSize;
      });
    }
    if (!inMember) {
      // A member starts here; after the first, bytes without the gzip
      // magic are trailing data, as gunzip judges them.
      if (anyMember && magicSeen == 0) {
        if (z.next_in[0] != 0x1f)
          raise(Kind::TrailingData, "gzip: trailing data after the last member");
        magicSeen = 1;
        if (z.avail_in >= 2) {
          if (z.next_in[1] != 0x8b)
            raise(Kind::TrailingData, "gzip: trailing data after the last member");
          magicSeen = 2;
        }
      } else if (anyMember && magicSeen == 1) {
        if (z.next_in[0] != 0x8b)
          raise(Kind::TrailingData, "gzip: trailing data after the last member");
        magicSeen = 2;
        // The member's checkpoint was recorded at its first byte already.
        inMember = true;
      }
      if (!inMember) {
        GzipCheckpoint c;
        c.compressed = position();
        c.memberStart = true;
        c.decompressed = total;
        c.memberDecompressed = total;
        memberOut = total;
        record(std::move(c));
        inMember = magicSeen != 1;
        anyMember = true;
      }
    }
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int r = inflate(&z, Z_BLOCK);
    zs.check(r);
    std::size_t produced = out.size() - z.avail_out;
    if (produced > 0) {
      window.add(out.data(), produced);
      total += static_cast<std::int64_t>(produced);
    }
    if (r == Z_STREAM_END) {
      inMember = false;
      magicSeen = 0;
      zs.check(inflateReset(&z));
      continue;
    }
    bool atBlockEnd = (z.data_type & 128) != 0 && (z.data_type & 64) == 0;
    if (atBlockEnd && total > memberOut && total - lastCheckpoint >= spacing) {
      GzipCheckpoint c;
      c.compressed = position();
      c.bits = z.data_type & 7;
      c.decompressed = total;
      c.memberDecompressed = memberOut;
      c.crc = static_cast<std::uint32_t>(z.adler);
      c.window = window.last(std::min(windowSize, total - memberOut));
      record(std::move(c));
    }
  }
  if (inMember || magicSeen == 1) {
    if (magicSeen == 1) raise(Kind::TrailingData, "gzip: trailing data after the last member");
    raise(Kind::Truncated, "gzip: the input ends inside a member");
  }
  index.compressedSize_ = fed;
  index.decompressedSize_ = total;
  return index;
}

const GzipCheckpoint* GzipIndex::checkpointFor(std::int64_t offset) const noexcept {
  auto it =
      std::upper_bound(checkpoints_.begin(), checkpoints_.end(), offset,
                       [](std::int64_t x, const GzipCheckpoint& c) { return x < c.decompressed; });
  if (it == checkpoints_.begin()) return nullptr;
  return &*(it - 1);
}

void GzipIndex::save(OutputStream<ByteString> out, bool compressWindows) const {
  std::string s(magic, 8);
  putU(s, formatVersion, 4);
  putU(s, compressWindows ? flagCompressedWindows : 0, 4);
  std::size_t lengthAt = s.size();
  putU(s, 0, 8);  // the total length, filled in below
  putU(s, static_cast<std::uint64_t>(spacing_), 8);
  putU(s, static_cast<std::uint64_t>(compressedSize_), 8);
  putU(s, static_cast<std::uint64_t>(decompressedSize_), 8);
  putU(s, checkpoints_.size(), 4);
  for (const auto& c : checkpoints_) {
    putU(s, static_cast<std::uint64_t>(c.compressed), 8);
    putU(s, static_cast<std::uint64_t>(c.bits), 1);
    putU(s, c.memberStart ? 1 : 0, 1);
    putU(s, static_cast<std::uint64_t>(c.decompressed), 8);
    putU(s, static_cast<std::uint64_t>(c.memberDecompressed), 8);
    putU(s, c.crc, 4);
    std::string probe(c.probe.view());
    probe.resize(probeSize, '\0');
    s += probe;
    putU(s, static_cast<std::uint64_t>(c.window.size()), 4);
    std::string stored =
        compressWindows && c.window.size() > 0 ? deflateWindow(c.window) : c.window.toString();
    putU(s, stored.size(), 4);
    s += stored;
  }
  std::string length;
  putU(length, s.size() + 4, 8);
  s.replace(lengthAt, 8, length);
  putU(s, crcOf(s), 4);
  out._write(ByteString(s));
  out._write(std::nullopt);
}

GzipIndex GzipIndex::load(InputStream<ByteString> in) {
  std::string data;
  bool magicChecked = false;
  while (auto chunk = in._read()) {
    data += chunk->view();
    if (!magicChecked && data.size() >= 8) {
      if (data.compare(0, 8, magic, 8) != 0) refuse(Kind::UnknownFormat, "not a gzip index");
      magicChecked = true;
    }
  }
  if (!magicChecked) {
    if (data.size() < 8 && data == std::string_view(magic, data.size()) && !data.empty()) {
      refuse(Kind::Truncated, "the index ends early");
    }
    refuse(Kind::UnknownFormat, "not a gzip index");
  }
  Cursor head(data);
  head.bytes(8);
  if (data.size() < 24) refuse(Kind::Truncated, "the index ends early");
  std::uint64_t version = head.u(4);
  if (version != formatVersion) {
    refuse(Kind::Unsupported,
           "index format version " + std::to_string(version) + " (this reads 1)");
  }
  std::uint64_t flags = head.u(4);
  if ((flags & ~std::uint64_t{flagCompressedWindows}) != 0)
    refuse(Kind::Unsupported, "unknown flags");
  std::uint64_t length = head.u(8);
  if (data.size() < length) refuse(Kind::Truncated, "the index ends early");
  if (data.size() > length) refuse(Kind::TrailingData, "bytes after the end of the index");
  if (length < 28) refuse(Kind::CorruptData, "an impossible length");
  std::string_view body(data.data(), data.size() - 4);
  Cursor tail(std::string_view(data).substr(data.size() - 4));
  if (crcOf(body) != tail.u(4)) refuse(Kind::CorruptData, "the check does not match (damaged)");

  // The check holds: what follows only guards against an index that was
  // written wrong.
  Cursor c(body);
  c.bytes(24);
  GzipIndex index;
  index.spacing_ = c.i64();
  index.compressedSize_ = c.i64();
  index.decompressedSize_ = c.i64();
  if (index.spacing_ < 1) refuse(Kind::CorruptData, "a spacing below 1");
  std::uint64_t count = c.u(4);
  if (count > c.left() / 46) refuse(Kind::CorruptData, "more checkpoints than room for them");
  index.checkpoints_.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    GzipCheckpoint k;
    k.compressed = c.i64();
    k.bits = static_cast<int>(c.u(1));
    std::uint64_t start = c.u(1);
    k.decompressed = c.i64();
    k.memberDecompressed = c.i64();
    k.crc = static_cast<std::uint32_t>(c.u(4));
    std::string_view probe = c.bytes(probeSize);
    std::int64_t windowBytes = static_cast<std::int64_t>(c.u(4));
    std::uint64_t storedBytes = c.u(4);
    std::string_view stored = c.bytes(storedBytes);
    bool bad = start > 1 || k.bits > 7 || k.compressed > index.compressedSize_ ||
               k.decompressed > index.decompressedSize_ || k.memberDecompressed > k.decompressed ||
               (k.bits != 0 && k.compressed == 0) ||
               windowBytes != std::min(windowSize, k.decompressed - k.memberDecompressed) ||
               (start == 1 && (k.bits != 0 || k.decompressed != k.memberDecompressed));
    if (!index.checkpoints_.empty()) {
      const auto& p = index.checkpoints_.back();
      bad = bad || k.compressed <= p.compressed || k.decompressed < p.decompressed ||
            k.memberDecompressed < p.memberDecompressed;
    }
    if (bad) refuse(Kind::CorruptData, "checkpoint " + std::to_string(i) + " is inconsistent");
    k.memberStart = start == 1;
    std::int64_t probeLength = std::min(probeSize, index.compressedSize_ - probeStart(k));
    k.probe = ByteString(probe.substr(0, static_cast<std::size_t>(probeLength)));
    if ((flags & flagCompressedWindows) != 0) {
      k.window = inflateWindow(stored, windowBytes);
    } else {
      if (static_cast<std::int64_t>(stored.size()) != windowBytes) {
        refuse(Kind::CorruptData, "a stored window of the wrong size");
      }
      k.window = ByteString(stored);
    }
    index.checkpoints_.push_back(std::move(k));
  }
  if (c.left() != 0) refuse(Kind::CorruptData, "bytes after the last checkpoint");
  if (!index.checkpoints_.empty() && index.checkpoints_.front().decompressed != 0) {
    refuse(Kind::CorruptData, "no checkpoint at the start");
  }
  return index;
}

namespace {

// Decompresses from a checkpoint, drops the output before the target and
// hands out the rest, member after member.
class IndexReader {
 public:
  IndexReader(std::shared_ptr<const GzipIndex> index,
              Internal::Function<InputStream<ByteString>(std::int64_t)> openAt, std::int64_t target)
      : index_(std::move(index)), openAt_(std::move(openAt)), target_(target) {}

  std::optional<ByteString> read() {
    if (done_) return std::nullopt;
    if (!zs_) {
      if (target_ >= index_->decompressedSize()) {
        done_ = true;
        return std::nullopt;
      }
      start();
    }
    for (;;) {
      auto chunk = step();
      if (!chunk) {
        done_ = true;
        return std::nullopt;
      }
      std::int64_t from = pos_ - chunk->size();
      if (pos_ <= target_) continue;
      if (from < target_) return chunk->drop(target_ - from);
      return chunk;
    }
  }

 private:
  void start() {
    const GzipCheckpoint* c = index_->checkpointFor(target_);
    if (!c) raise(Kind::Internal, "gzip index: no checkpoint");  // a non-empty file has one
    std::int64_t at = probeStart(*c);
    at_ = at;
    source_ = openAt_(at);
    // The bytes where the read starts must be those the index saw.
    ByteString head;
    while (head.size() < c->probe.size() && refill()) head = ByteString::append(head, cur_);
    if (head.take(c->probe.size()) != c->probe) {
      refuse(Kind::CorruptData,
             "the gzip file differs from the indexed one at offset " + std::to_string(at));
    }
    raw_ = !c->memberStart;
    zs_ = std::make_unique<InflateStream>(raw_ ? -15 : 15 + 16);
    [[maybe_unused]] z_stream& z = zs_->z;
    setInput(head);
    if (raw_) {
      int byte = c->bits ? takeByte() : 0;
#if PELLAM_HAVE_ISAL
      // ISA-L decodes the rest of this member's deflate data (about twice
      // as fast); zlib reads the trailer and any later members.
      isal_ = std::make_unique<inflate_state>();
      isal_inflate_init(isal_.get());
      isal_->crc_flag = ISAL_DEFLATE;
      if (c->window.size() > 0 &&
          isal_inflate_set_dict(isal_.get(), const_cast<std::uint8_t*>(bytesOf(c->window)),
                                static_cast<std::uint32_t>(c->window.size())) != COMP_OK) {
        raise(Kind::Internal, "gzip: ISA-L refused the window");
      }
      isal_->read_in = static_cast<std::uint64_t>(byte >> (8 - c->bits));
      isal_->read_in_length = c->bits;
#else
      if (c->bits) zs_->check(inflatePrime(&z, c->bits, byte >> (8 - c->bits)));
      if (c->window.size() > 0) {
        zs_->check(
            inflateSetDictionary(&z, bytesOf(c->window), static_cast<uInt>(c->window.size())));
      }
#endif
    }
    crc_ = c->crc;
    memberOut_ = c->memberDecompressed;
    pos_ = c->decompressed;
  }

  // The next non-empty chunk of the file as the input; false at its end.
  bool refill() {
    while (auto chunk = source_._read()) {
      if (chunk->size() == 0) continue;
      if (chunk->size() > maxFeed) {
        source_._unRead(chunk->drop(maxFeed));
        *chunk = chunk->take(maxFeed);
      }
      pulled_ += chunk->size();
      cur_ = std::move(*chunk);
      return true;
    }
    return false;
  }
  void setInput(const ByteString& b) {
    cur_ = b;
    zs_->z.next_in = const_cast<Bytef*>(bytesOf(cur_));
    zs_->z.avail_in = static_cast<uInt>(cur_.size());
  }
  // The next input byte outside inflate, or -1 at the end of the file.
  int takeByte() {
    z_stream& z = zs_->z;
    if (z.avail_in == 0) {
      if (!refill()) return -1;
      setInput(cur_);
    }
    --z.avail_in;
    return *z.next_in++;
  }

  // The next output chunk (maybe empty), or nothing at the end of the data.
  std::optional<ByteString> step() {
    z_stream& z = zs_->z;
    for (;;) {
      if (betweenMembers_) {
        const std::int64_t consumed = at_ + pulled_ - static_cast<std::int64_t>(z.avail_in);
        const bool more = z.avail_in > 0 || refill();
        if (more && z.avail_in == 0) setInput(cur_);
        if (more && consumed >= index_->compressedSize()) {
          refuse(Kind::CorruptData, "the gzip file goes on past the indexed end");
        }
        if (!more) {
          if (consumed != index_->compressedSize() || pos_ != index_->decompressedSize()) {
            refuse(Kind::CorruptData, "the gzip file ends before the indexed end");
          }
          return std::nullopt;
        }
        nextMember();
        continue;
      }
      if (z.avail_in == 0) {
        if (!refill()) raise(Kind::Truncated, "gzip: the input ends inside a member");
        setInput(cur_);
      }
      bool skipping = pos_ + static_cast<std::int64_t>(outChunk) <= target_;
      if (skipping) {
        z.next_out = scratch_.data();
        z.avail_out = static_cast<uInt>(scratch_.size());
      }
      ByteString chunk;
      int r = Z_OK;
      auto run = [&](unsigned char* p, std::size_t cap) {
        z.next_out = p;
        z.avail_out = static_cast<uInt>(cap);
#if PELLAM_HAVE_ISAL
        if (isal_) {
          r = isalInflate();
        } else {
          r = inflate(&z, Z_NO_FLUSH);
          zs_->check(r);
        }
#else
        r = inflate(&z, Z_NO_FLUSH);
        zs_->check(r);
#endif
        std::size_t n = cap - z.avail_out;
        if (raw_) crc_ = crcMore(crc_, p, n);
        pos_ += static_cast<std::int64_t>(n);
        return n;
      };
      std::size_t produced = 0;
      if (skipping) {
        produced = run(scratch_.data(), scratch_.size());
      } else {
        std::size_t n = 0;
        chunk = ByteString::create(static_cast<std::int64_t>(outChunk), [&](char* p, std::int64_t) {
          n = run(reinterpret_cast<unsigned char*>(p), outChunk);
        });
        chunk = chunk.take(static_cast<std::int64_t>(n));
        produced = n;
      }
      if (r == Z_STREAM_END) endMember();
      if (produced > 0 && !skipping) return chunk;
      if (produced > 0) return ByteString();
    }
  }

#if PELLAM_HAVE_ISAL
  // One call of ISA-L over the input and output of z; Z_STREAM_END at the
  // end of the deflate data, when the input bytes ISA-L buffered past it
  // are given back in front of the rest.
  int isalInflate() {
    z_stream& z = zs_->z;
    inflate_state& s = *isal_;
    s.next_in = z.next_in;
    s.avail_in = z.avail_in;
    s.next_out = z.next_out;
    s.avail_out = z.avail_out;
    int rc = isal_inflate(&s);
    z.next_in = s.next_in;
    z.avail_in = s.avail_in;
    z.next_out = s.next_out;
    z.avail_out = s.avail_out;
    if (rc < 0)
      raise(Kind::CorruptData, "gzip: invalid deflate data (code " + std::to_string(rc) + ")");
    if (s.block_state != ISAL_BLOCK_FINISH) return Z_OK;
    const int n = s.read_in_length / 8;
    const int padding = s.read_in_length % 8;
    char back[8];
    for (int i = 0; i < n; ++i)
      back[i] = static_cast<char>((s.read_in >> (padding + 8 * i)) & 0xff);
    ByteString rest = cur_.drop(cur_.size() - static_cast<std::int64_t>(z.avail_in));
    setInput(
        ByteString::append(ByteString(std::string_view(back, static_cast<std::size_t>(n))), rest));
    isal_.reset();
    return Z_STREAM_END;
  }
#endif

  // After a member's compressed data: its trailer, checked here when the
  // raw inflate left it to us (zlib checks it in gzip mode).
  void endMember() {
    if (raw_) {
      std::uint32_t crc = 0, size = 0;
      for (int i = 0; i < 8; ++i) {
        int b = takeByte();
        if (b < 0) raise(Kind::Truncated, "gzip: the input ends inside a member's trailer");
        (i < 4 ? crc : size) |= static_cast<std::uint32_t>(b) << (8 * (i % 4));
      }
      if (crc != crc_) raise(Kind::CorruptData, "gzip: incorrect data check");
      if (size != static_cast<std::uint32_t>(pos_ - memberOut_)) {
        raise(Kind::CorruptData, "gzip: incorrect length check");
      }
    }
    betweenMembers_ = true;
  }

  // Starts the next member (some input follows); bytes that are not one
  // are trailing data.
  void nextMember() {
    int b0 = takeByte();
    int b1 = takeByte();
    if (b0 != 0x1f || b1 != 0x8b) {
      raise(Kind::TrailingData, "gzip: trailing data after the last member");
    }
    z_stream& z = zs_->z;
    ByteString rest = cur_.drop(cur_.size() - static_cast<std::int64_t>(z.avail_in));
    zs_->check(inflateReset2(&z, 15 + 16));
    setInput(ByteString::append(ByteString("\x1f\x8b"), rest));
    raw_ = false;
    memberOut_ = pos_;
    betweenMembers_ = false;
  }

  std::shared_ptr<const GzipIndex> index_;
  Internal::Function<InputStream<ByteString>(std::int64_t)> openAt_;
  std::int64_t target_;
  InputStream<ByteString> source_ =
      Internal::makeInputStream<ByteString>([] { return std::optional<ByteString>(); });
  std::unique_ptr<InflateStream> zs_;
#if PELLAM_HAVE_ISAL
  std::unique_ptr<inflate_state> isal_;
#endif
  ByteString cur_;
  std::vector<unsigned char> scratch_ = std::vector<unsigned char>(outChunk);
  bool raw_ = false;
  bool betweenMembers_ = false;
  bool done_ = false;
  std::uint32_t crc_ = 0;
  std::int64_t memberOut_ = 0;
  std::int64_t pos_ = 0;
  std::int64_t at_ = 0;      // the compressed offset the file was opened at
  std::int64_t pulled_ = 0;  // bytes read from the file since
};

}  // namespace

InputStream<ByteString> readGzipFrom(
    GzipIndex index, Internal::Function<InputStream<ByteString>(std::int64_t)> openAt,
    std::int64_t offset) {
  if (offset < 0) throw std::invalid_argument("readGzipFrom: a negative offset");
  auto reader = std::make_shared<IndexReader>(std::make_shared<const GzipIndex>(std::move(index)),
                                              std::move(openAt), offset);
  return Internal::makeInputStream<ByteString>([reader] { return reader->read(); });
}

}  // namespace Pellam::Zlib
