// The speculative inflater (gzip and zlib data of any content decoded in
// stretches on threads) against zlib and against the one-thread inflater:
// the same bytes for good input of every kind of block and content, cut
// into stretches of every size; for bad input the same error (kind and
// message) after the same good output.
#include <gtest/gtest.h>
#include <zlib.h>

#include <pellam/Compression.hpp>
#include <pellam/Zlib.hpp>

#include "Codec/Codec.hpp"
#include "Zlib/SpeculativeInflater.hpp"
#include "support/CodecTesting.hpp"

namespace {

using namespace CodecTesting;
using Pellam::Zlib::InflateBackend;
using Kind = Pellam::ZlibException::Kind;

// Deflates with zlib's own knobs: strategy, and a flush every `flushEvery`
// input bytes (full flushes leave empty stored blocks and reset the window).
// memLevel 1 makes blocks of 128 symbols: many block starts in a small stretch.
std::string deflateWith(Format f, const std::string& data, int level,
                        int strategy = Z_DEFAULT_STRATEGY, std::size_t flushEvery = 0,
                        int flush = Z_SYNC_FLUSH, int memLevel = 8) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, f == Format::Gzip ? 31 : 15, memLevel, strategy);
  std::string out;
  std::string buffer(1 << 16, '\0');
  std::size_t at = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    const std::size_t piece =
        flushEvery ? std::min(flushEvery, data.size() - at) : data.size() - at;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + at));
    z.avail_in = static_cast<uInt>(piece);
    at += piece;
    const int mode = at == data.size() ? Z_FINISH : flush;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer.data());
      z.avail_out = static_cast<uInt>(buffer.size());
      rc = deflate(&z, mode);
      out.append(buffer.data(), buffer.size() - z.avail_out);
    } while (z.avail_out == 0 || (mode == Z_FINISH && rc != Z_STREAM_END));
  }
  deflateEnd(&z);
  return out;
}

std::string base64Of(const std::string& bytes) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string s;
  for (std::size_t i = 0; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int k = 3; k >= 0; --k) s += digits[(v >> (6 * k)) & 63];
    if (s.size() % 77 == 76) s += '\n';
  }
  return s;
}

// Machine code and tables: a binary of this system, or bytes of that kind.
std::string binaryData(std::size_t size) {
  std::string s = readFile("/proc/self/exe");
  if (s.size() < size) s += randomBytes(size - s.size(), 5);
  s.resize(size);
  return s;
}

using Counts = Pellam::Zlib::detail::SpeculativeCounts;
using Pellam::Zlib::GzipEnds;

std::unique_ptr<Pellam::Codec::detail::Decoder> speculative(Format f, int threads,
                                                            std::int64_t chunk,
                                                            InflateBackend backend,
                                                            Counts* counts = nullptr) {
  return Pellam::Zlib::detail::makeSpeculativeInflater(
      threads, f == Format::Gzip ? Pellam::gzipBits : Pellam::compressBits, backend,
      Pellam::Zlib::GzipEnds::strict, chunk, counts);
}

// The backend gunzip and decompress use by default.
InflateBackend defaultBackend() {
  return Pellam::Zlib::inflateBackendAvailable(InflateBackend::isal) ? InflateBackend::isal
                                                                     : InflateBackend::zlib;
}

Drained viaSpeculative(Format f, const std::vector<ByteString>& chunks, int threads,
                       std::int64_t chunk, InflateBackend backend = defaultBackend(),
                       Counts* counts = nullptr) {
  return drainCatching<Pellam::ZlibException>(Pellam::Codec::detail::decoderStream(
      speculative(f, threads, chunk, backend, counts), sourceOf(chunks)));
}

Drained viaOneThread(Format f, const std::vector<ByteString>& chunks,
                     InflateBackend backend = defaultBackend()) {
  return drainCatching<Pellam::ZlibException>(
      f == Format::Gzip ? Pellam::Zlib::gunzip(sourceOf(chunks), backend)
                        : Pellam::Zlib::decompress(sourceOf(chunks), backend));
}

std::string describe(const Drained& r) {
  std::string s = std::to_string(r.bytes.size()) + " bytes";
  if (r.error) s += ", then " + std::string(Pellam::kindName(*r.error)) + " (" + r.message + ")";
  return s;
}

struct Content {
  const char* what;
  std::string data;
  int level;
  int strategy = Z_DEFAULT_STRATEGY;
  std::size_t flushEvery = 0;
  int flush = Z_SYNC_FLUSH;
  int memLevel = 1;
};

std::vector<Content> contents() {
  const std::string text = textData(600'000, 3);
  return {
      {"text", text, 6},
      {"text in large blocks", text, 6, Z_DEFAULT_STRATEGY, 0, Z_SYNC_FLUSH, 8},
      {"binary in large blocks", binaryData(800'000), 9, Z_DEFAULT_STRATEGY, 0, Z_SYNC_FLUSH, 9},
      {"text at level 1", text, 1},
      {"text at level 9", textData(300'000, 8), 9},
      {"zeros", std::string(3'000'000, '\0'), 6},
      {"random bytes, stored", randomBytes(400'000, 4), 0},
      {"random bytes at level 6", randomBytes(200'000, 6), 6},
      {"base64", base64Of(randomBytes(300'000, 9)), 6},
      {"binary", binaryData(500'000), 6},
      {"fixed codes", text, 6, Z_FIXED},
      {"huffman only", text, 6, Z_HUFFMAN_ONLY},
      {"runs", text, 6, Z_RLE},
      {"sync flushes", text, 6, Z_DEFAULT_STRATEGY, 5000},
      {"full flushes", text, 6, Z_DEFAULT_STRATEGY, 30'000, Z_FULL_FLUSH},
      {"text and stored bytes", text.substr(0, 100'000) + randomBytes(100'000, 2) + text, 6},
      {"tiny", "tiny", 6},
      {"empty", "", 6},
  };
}

// Every content decodes to its bytes, whatever the stretch size, thread
// count and input chunking: tiny stretches (a few KiB, so that a stretch
// holds a block or two) put block starts, stored blocks and markers at
// every stretch boundary.
TEST(SpeculativeInflate, DecodesEveryContentAsZlibDoes) {
  for (const Content& c : contents()) {
    for (Format f : {Format::Gzip, Format::Zlib}) {
      const std::string z =
          deflateWith(f, c.data, c.level, c.strategy, c.flushEvery, c.flush, c.memLevel);
      for (std::int64_t chunk :
           {std::int64_t{1} << 10, std::int64_t{5000}, std::int64_t{1} << 16}) {
        for (int threads : {2, 5}) {
          for (std::size_t piece : {z.size(), std::size_t{7777}}) {
            const Drained r =
                viaSpeculative(f, cut(z, std::max<std::size_t>(piece, 1)), threads, chunk);
            const std::string where = std::string(c.what) + ", " + name(f) + ", stretches of " +
                                      std::to_string(chunk) + ", " + std::to_string(threads) +
                                      " threads, input in pieces of " + std::to_string(piece);
            EXPECT_FALSE(r.error) << where << ": " << r.message;
            EXPECT_TRUE(r.bytes == c.data)
                << where << ": " << r.bytes.size() << " bytes of " << c.data.size();
          }
        }
      }
    }
  }
}

// The stretches do the work: where blocks start often enough (a dynamic or
// stored block every few stretches) and the input comes faster than the
// workers decode it, nearly all output comes from the workers, not from
// zlib after a failed guess (or at the end, where the input is too short
// for another stretch). A search, a stop rule or a
// window that disagreed with the stretch before would show here as zlib's
// share, with the output still right.
TEST(SpeculativeInflate, GuessesAreTakenWhereBlocksStartOften) {
  struct Case {
    const char* what;
    std::string data;
    int level;
  };
  const std::vector<Case> cases = {
      {"text", textData(400'000, 1), 6},
      {"base64", base64Of(randomBytes(300'000, 3)), 9},
      {"random bytes at level 1", randomBytes(300'000, 8), 1},
  };
  for (const Case& c : cases) {
    for (Format f : {Format::Gzip, Format::Zlib}) {
      const std::string z = deflateWith(f, c.data, c.level, Z_DEFAULT_STRATEGY, 0, Z_SYNC_FLUSH, 1);
      Counts counts;
      const Drained r = viaSpeculative(f, cut(z, 1 << 16), 4, 4096, defaultBackend(), &counts);
      EXPECT_TRUE(r.bytes == c.data && !r.error) << c.what << ", " << name(f);
      EXPECT_FALSE(counts.handedOver) << c.what << ", " << name(f);
      EXPECT_GT(counts.fromStretches, static_cast<std::int64_t>(c.data.size() * 9 / 10))
          << c.what << ", " << name(f) << ": " << counts.fromZlib << " bytes by zlib";
    }
  }
}

// A gzip member with every optional header field, a header CRC among them
// (a header the speculative inflater leaves to the one-thread inflater).
std::string gzipWithFullHeader(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, 31, 1, Z_DEFAULT_STRATEGY);
  gz_header h{};
  std::string extra = "ab\x02\x00xy", fileName = "name.txt", comment = "comment";
  h.extra = reinterpret_cast<Bytef*>(extra.data());
  h.extra_len = static_cast<uInt>(extra.size());
  h.name = reinterpret_cast<Bytef*>(fileName.data());
  h.comment = reinterpret_cast<Bytef*>(comment.data());
  h.hcrc = 1;
  deflateSetHeader(&z, &h);
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct Damaged {
  std::string what;
  std::string bytes;
};

// Good streams cut short, with bytes flipped, with bytes after them, and
// joined: every way of going wrong a stretch, a trailer or what follows a
// member can meet.
std::vector<Damaged> damagedInputs(Format f) {
  const std::string text = textData(200'000, 21);
  const std::vector<std::pair<std::string, std::string>> bases = {
      {"text", deflateWith(f, text, 6)},
      {"stored", deflateWith(f, randomBytes(150'000, 22), 0)},
      {"large blocks", deflateWith(f, text, 9, Z_DEFAULT_STRATEGY, 0, Z_SYNC_FLUSH, 8)},
  };
  std::vector<Damaged> out;
  for (const auto& [what, z] : bases) {
    const std::size_t n = z.size();
    std::vector<std::size_t> cuts = {1,     2,     5,     10,    11,    n - 9,
                                     n - 8, n - 7, n - 5, n - 4, n - 3, n - 1};
    for (std::size_t k = 1; k < 12; ++k) cuts.push_back(n * k / 12);
    for (std::size_t c : cuts)
      out.push_back({what + " cut to " + std::to_string(c), z.substr(0, c)});
    std::vector<std::size_t> flips = {n - 8, n - 6, n - 3, n - 1};
    for (std::size_t k = 1; k < 16; ++k) flips.push_back(n * k / 16 + 3);
    for (std::size_t at : flips) {
      std::string bad = z;
      bad[at] = static_cast<char>(bad[at] ^ 0x5a);
      out.push_back({what + " with byte " + std::to_string(at) + " flipped", bad});
    }
    for (const std::string& tail :
         {std::string("x"), std::string("\x1f"), std::string("\x1f\x8b"),
          std::string("\x1f\x8b\x08\x00junk junk junk"), std::string(8, '\0')}) {
      out.push_back({what + " and " + std::to_string(tail.size()) + " bytes after", z + tail});
    }
    out.push_back({what + " twice", z + z});
    out.push_back({what + " and a cut copy", z + z.substr(0, n / 2)});
  }
  if (f == Format::Gzip) {
    const std::string full = gzipWithFullHeader(text);
    out.push_back({"a header with every field", full});
    out.push_back({"a member, then one with every header field", bases[0].second + full});
    out.push_back({"a member with every header field, then a plain one", full + bases[0].second});
  }
  return out;
}

// Damaged input: the same error, kind and message, after exactly the same
// output as one thread gives with the same backend (zlib's, where the
// stretch that went wrong is decoded again); and, with the default
// backend, the same error after output that agrees as far as both go
// (ISA-L notices damage at other points than zlib, and may keep back the
// last byte or so before a cut that zlib hands out).
TEST(SpeculativeInflate, DamagedInputEndsAsOnOneThread) {
  for (Format f : {Format::Gzip, Format::Zlib}) {
    for (const Damaged& d : damagedInputs(f)) {
      for (std::size_t piece : {d.bytes.size(), std::size_t{1000}}) {
        const auto chunks = cut(d.bytes, std::max<std::size_t>(piece, 1));
        const Drained zlibOne = viaOneThread(f, chunks, InflateBackend::zlib);
        const Drained defaultOne = viaOneThread(f, chunks);
        for (std::int64_t chunk : {std::int64_t{2048}, std::int64_t{1} << 15}) {
          const std::string where = std::string(name(f)) + " " + d.what + ", in pieces of " +
                                    std::to_string(piece) + ", stretches of " +
                                    std::to_string(chunk);
          const Drained z = viaSpeculative(f, chunks, 3, chunk, InflateBackend::zlib);
          EXPECT_TRUE(z.error == zlibOne.error && z.message == zlibOne.message &&
                      z.bytes == zlibOne.bytes)
              << where << ": " << describe(z) << "; one thread: " << describe(zlibOne);
          const Drained b = viaSpeculative(f, chunks, 3, chunk);
          const std::size_t common = std::min(b.bytes.size(), defaultOne.bytes.size());
          const bool sameBytes = b.error == Kind::CorruptData || b.error == Kind::Truncated
                                     ? b.bytes.compare(0, common, defaultOne.bytes, 0, common) == 0
                                     : b.bytes == defaultOne.bytes;
          EXPECT_TRUE(b.error == defaultOne.error && b.message == defaultOne.message && sameBytes)
              << where << ", default backend: " << describe(b)
              << "; one thread: " << describe(defaultOne);
        }
      }
    }
  }
}

// What follows a member that was split is judged by gzip's rules for the
// end of the input as on one thread: the judgement comes from the same
// one-thread inflater, however late the last stretch finishes.
TEST(SpeculativeInflate, WhatFollowsASplitMemberIsJudgedAsOnOneThread) {
  const std::string data = textData(400'000, 2);
  const std::string member =
      deflateWith(Format::Gzip, data, 6, Z_DEFAULT_STRATEGY, 0, Z_SYNC_FLUSH, 1);
  const std::vector<std::pair<const char*, std::string>> tails = {
      {"nothing", ""},
      {"garbage", "garbage\n"},
      {"zeros", std::string(100, '\0')},
      {"zeros, then junk", std::string(10, '\0') + "x"},
      {"one byte", "\x1f"},
      {"another member", deflateWith(Format::Gzip, "more", 6)},
  };
  for (const auto& [what, tail] : tails) {
    for (GzipEnds ends : {GzipEnds::strict, GzipEnds::asGzip}) {
      const auto chunks = cut(member + tail, 5000);
      const Drained one =
          drainCatching<Pellam::ZlibException>(Pellam::Zlib::gunzip(sourceOf(chunks), 1, ends));
      Counts counts;
      const Drained split =
          drainCatching<Pellam::ZlibException>(Pellam::Codec::detail::decoderStream(
              Pellam::Zlib::detail::makeSpeculativeInflater(4, Pellam::gzipBits, defaultBackend(),
                                                            ends, 4096, &counts),
              sourceOf(chunks)));
      const std::string where =
          std::string(what) + (ends == GzipEnds::asGzip ? ", as gzip" : ", strict");
      EXPECT_GT(counts.fromStretches, 0) << where;
      EXPECT_TRUE(split.error == one.error && split.message == one.message &&
                  split.bytes == one.bytes)
          << where << ": " << describe(split) << "; one thread: " << describe(one);
    }
  }
}

// A member that decodes to far more than its stretches may hold (a long run
// of one byte) goes to the one-thread inflater whole, not to zlib on the
// reader's thread stretch after stretch.
TEST(SpeculativeInflate, ALongRunGoesToOneThreadWhole) {
  const std::string zeros(4'000'000, '\0');
  for (Format f : {Format::Gzip, Format::Zlib}) {
    const std::string z = deflateWith(f, zeros, 6);
    Counts counts;
    const Drained r = viaSpeculative(f, cut(z, 500), 4, 1024, defaultBackend(), &counts);
    EXPECT_TRUE(r.bytes == zeros && !r.error) << name(f) << ": " << describe(r);
    EXPECT_TRUE(counts.handedOver) << name(f);
    EXPECT_EQ(counts.fromZlib + counts.fromStretches, 0) << name(f);
  }
}

// The public entry points split input large enough for the default
// stretches: gunzip with threads (also after members that record their
// size, whose decoder hands the rest over), the decompressor by format and
// the detecting one, for gzip and zlib; the bytes are one thread's.
TEST(SpeculativeInflate, TheStreamsWithThreadsSplitAnyMember) {
  namespace C = Pellam::Compression;
  const std::string data =
      textData(1'500'000, 31) + randomBytes(1'500'000, 32) + base64Of(randomBytes(1'200'000, 33));
  const std::string gz = deflateWith(Format::Gzip, data, 6, Z_DEFAULT_STRATEGY, 0, Z_SYNC_FLUSH, 8);
  const std::string z = deflateWith(Format::Zlib, data, 6, Z_DEFAULT_STRATEGY, 0, Z_SYNC_FLUSH, 8);
  ASSERT_GT(gz.size(), std::size_t{2} << 20) << "large enough for several stretches";
  auto rec = std::make_shared<Recording>();
  auto out = Pellam::Zlib::gzipMembers(Pellam::CompressionLevel(6), 3, recorder(rec));
  out._write(ByteString(data.substr(0, 300'000)));
  out._write(std::nullopt);
  const std::string members = rec->bytes() + gz;
  const std::string membersData = data.substr(0, 300'000) + data;
  struct Case {
    const char* what;
    std::function<InputStream<ByteString>(InputStream<ByteString>)> open;
    std::string input, expected;
  };
  const std::vector<Case> cases = {
      {"gunzip", [](auto in) { return Pellam::Zlib::gunzip(std::move(in), 4); }, gz, data},
      {"gunzip after members that record their size",
       [](auto in) { return Pellam::Zlib::gunzip(std::move(in), 4); }, members, membersData},
      {"decompressor(Gzip)",
       [](auto in) { return C::decompressor(Pellam::CompressionFormat::Gzip, std::move(in), 4); },
       gz, data},
      {"decompressor(Zlib)",
       [](auto in) { return C::decompressor(Pellam::CompressionFormat::Zlib, std::move(in), 4); },
       z, data},
      {"decompressAny, zlib",
       [](auto in) { return C::decompressAny(std::move(in), C::UnknownInput::Throw, 4); }, z, data},
  };
  for (const Case& c : cases) {
    const Drained r = drainCatching<Pellam::ZlibException>(c.open(sourceOf(cut(c.input, 100'000))));
    EXPECT_FALSE(r.error) << c.what << ": " << r.message;
    EXPECT_TRUE(r.bytes == c.expected)
        << c.what << ": " << r.bytes.size() << " bytes of " << c.expected.size();
  }
}

}  // namespace
