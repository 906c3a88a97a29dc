// The decompressors that use threads give, on every input, what one thread
// gives: the same bytes, and the same error (kind and message) after the
// same good output. A table of whole, concatenated, cut, damaged and
// padded inputs per format (xz streams of several blocks; gzip members
// that record their size, and what is mixed with them), each read at one
// thread and at several, in large chunks and small, by the format's
// decompressor and by detection.
#include <pellam/Compression.hpp>
#include <pellam/Zlib.hpp>

#include "support/CodecTesting.hpp"

using namespace CodecTesting;
using Kind = CompressionException::Kind;

namespace {

struct Case {
  std::string what;
  std::string input;
  std::optional<std::string> expected;  // the whole output, where the input is sound
};

Drained readWith(CompressionFormat f, const std::string& input, std::size_t chunk, int threads,
                 bool detect) {
  const auto source = sourceOf(cut(input, chunk));
  return drainCatching(detect ? Pellam::Compression::decompressAny(
                                    source, Pellam::Compression::UnknownInput::Throw, threads)
                              : Pellam::Compression::decompressor(f, source, threads));
}

// Every case at 1 thread and at 4, compared.
void expectThreadsAgree(CompressionFormat f, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    for (std::size_t chunk : {std::size_t{1} << 20, std::size_t{65536}, std::size_t{4093}}) {
      for (bool detect : {false, true}) {
        const std::string where =
            c.what + ", chunks of " + std::to_string(chunk) + (detect ? ", detected" : "");
        const Drained one = readWith(f, c.input, chunk, 1, detect);
        const Drained many = readWith(f, c.input, chunk, 4, detect);
        if (c.expected) {
          EXPECT_FALSE(one.error) << where << ": " << one.message;
          EXPECT_TRUE(one.bytes == *c.expected) << where;
        } else {
          EXPECT_TRUE(one.error.has_value()) << where << ": read as sound";
        }
        EXPECT_EQ(many.error, one.error) << where << ": " << many.message;
        EXPECT_EQ(many.message, one.message) << where;
        EXPECT_EQ(many.bytes.size(), one.bytes.size()) << where;
        EXPECT_TRUE(many.bytes == one.bytes) << where;
      }
    }
  }
}

std::string flipped(std::string s, std::size_t at) {
  s[at] = static_cast<char>(s[at] ^ 0x21);
  return s;
}

// xz streams of several blocks, as a threaded encoder writes them (blocks
// of 1 MiB at level 0), which the threaded decoder spreads over threads.
TEST(ParallelDecode, XzAgreesWithOneThread) {
  const std::string a = textData(3'500'000, 1), b = randomBytes(1'200'000, 2);
  const std::string many = compressChunks(CompressionFormat::Xz, 0, {ByteString(a)}, 3);
  const std::string other = compressChunks(CompressionFormat::Xz, 1, {ByteString(b)}, 2);
  const std::string single = compressed(CompressionFormat::Xz, b.substr(0, 5000));
  const std::vector<Case> cases = {
      {"several blocks", many, a},
      {"streams, padding between", many + std::string(8, '\0') + other + single,
       a + b + b.substr(0, 5000)},
      {"an empty stream after", many + compressed(CompressionFormat::Xz, ""), a},
      {"cut in the first block", many.substr(0, many.size() / 5), std::nullopt},
      {"cut in a later block", many.substr(0, many.size() * 3 / 4), std::nullopt},
      {"cut in the index", many.substr(0, many.size() - 20), std::nullopt},
      {"cut before the second stream ends", many + other.substr(0, other.size() / 2), std::nullopt},
      {"a flipped byte in the second block", flipped(many, many.size() / 2), std::nullopt},
      {"a flipped byte in the last check", flipped(many, many.size() - 40), std::nullopt},
      {"a flipped byte in the footer", flipped(many, many.size() - 6), std::nullopt},
      {"junk after", many + "junk", std::nullopt},
      {"padding not a multiple of four", many + std::string(3, '\0'), std::nullopt},
  };
  expectThreadsAgree(CompressionFormat::Xz, cases);
}

std::string gzipMembersOf(const std::string& data, int level = 6) {
  auto rec = std::make_shared<Recording>();
  auto out = Pellam::Zlib::gzipMembers(level, 3, recorder(rec));
  out._write(ByteString(data));
  out._write(std::nullopt);
  return rec->bytes();
}

std::uint32_t little32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// gzip members that record their size (gzipMembers', BGZF's), read on
// threads, and everything around them that goes to one thread: plain
// gzip, bytes that are no member, cut and damaged members, sizes that lie.
TEST(ParallelDecode, GzipAgreesWithOneThread) {
  const std::string a = textData(3'500'000, 1), b = randomBytes(700'000, 2);
  const std::string members = gzipMembersOf(a);
  const std::string more = gzipMembersOf(b, 1);
  const std::size_t second = little32(members, 16);  // the first member's size
  ASSERT_LT(second, members.size());
  const std::string plain = CodecTesting::compressed(CodecTesting::Format::Gzip, b);
  std::string shorter = members;  // the first member says it is 1 byte shorter than it is
  shorter[16] = static_cast<char>(shorter[16] - 1);
  std::vector<Case> cases = {
      {"members", members, a},
      {"members, then more", members + more, a + b},
      {"an empty stream's one member", gzipMembersOf(""), ""},
      {"plain gzip", plain, b},
      {"members, plain gzip, members", members + plain + more, a + b + b},
      {"a size that lies", shorter, a},
      {"zeros after", members + std::string(7, '\0'), std::nullopt},
      {"junk after", members + "junk", std::nullopt},
      {"a lone magic byte after", members + "\x1f", std::nullopt},
      {"a bad header after", members + "\x1f\x8b\x07", std::nullopt},
      {"cut in the second header", members.substr(0, second + 14), std::nullopt},
      {"cut in the second member's data", members.substr(0, second + 5000), std::nullopt},
      {"cut in the last trailer", members.substr(0, members.size() - 3), std::nullopt},
      {"a flipped byte in the second member's data", flipped(members, second + 300), std::nullopt},
      {"a flipped byte in the first CRC", flipped(members, second - 7), std::nullopt},
      {"a flipped byte in the last ISIZE", flipped(members, members.size() - 2), std::nullopt},
      {"a flipped byte in the second size field (readers skip it)", flipped(members, second + 17),
       a},
  };
  if (haveTool("bgzip")) {
    const std::optional<std::string> bgzf = runTool("bgzip -c", a);
    ASSERT_TRUE(bgzf.has_value());
    cases.push_back({"BGZF", *bgzf, a});
    cases.push_back({"BGZF, then members", *bgzf + members, a + a});
    cases.push_back({"BGZF, cut", bgzf->substr(0, bgzf->size() / 3), std::nullopt});
    cases.push_back({"BGZF, flipped", flipped(*bgzf, bgzf->size() / 2), std::nullopt});
  }
  expectThreadsAgree(CompressionFormat::Gzip, cases);
}

// The zlib module's own entry point reads the same.
TEST(ParallelDecode, GunzipWithThreadsReadsMembersAndPlainGzip) {
  const std::string a = textData(2'500'000, 4);
  const std::string z = gzipMembersOf(a) + CodecTesting::compressed(CodecTesting::Format::Gzip, a);
  for (int threads : {1, 2, 8}) {
    const Drained d = drainCatching(Pellam::Zlib::gunzip(sourceOf(cut(z, 100'000)), threads));
    EXPECT_FALSE(d.error) << d.message;
    EXPECT_TRUE(d.bytes == a + a) << "threads " << threads;
  }
}

// The threaded decoders write their output into memory that they use again
// once its chunks are let go of. Chunks held to the end, after the stream
// and its workers are gone, keep their bytes however many units came after
// them (a block handed out again while held, or freed with the decoder,
// would show here as other bytes or, under ASan, as a use after free).
TEST(ParallelDecode, ChunksHeldToTheEndKeepTheirBytes) {
  namespace C = Pellam::Compression;
  const std::string data = textData(3'000'000, 9);
  const auto pieces = [&](std::size_t n) {
    std::vector<ByteString> out;
    for (std::size_t at = 0; at < data.size(); at += n) out.emplace_back(data.substr(at, n));
    return out;
  };
  struct Row {
    const char* what;
    CompressionFormat format;
    std::string packed;
  };
  std::vector<Row> rows;
  {
    // gzip members of 90 kB (a flush ends each), inflated in runs of three.
    auto rec = std::make_shared<Recording>();
    auto out = Pellam::Zlib::gzipMembers(6, 3, recorder(rec));
    for (const ByteString& p : pieces(90'000)) {
      out._write(p);
      out._write(ByteString());
    }
    out._write(std::nullopt);
    rows.push_back({"gzip members", CompressionFormat::Gzip, rec->bytes()});
  }
  {
    auto rec = std::make_shared<Recording>();
    auto out = C::zstdFrames(3, 3, recorder(rec), 100'000);
    out._write(ByteString(data));
    out._write(std::nullopt);
    rows.push_back({"zstd frames", CompressionFormat::Zstd, rec->bytes()});
  }
  {
    std::string frames;
    for (const ByteString& p : pieces(100'000)) {
      frames += compressed(CompressionFormat::Lz4, std::string(p.view()));
    }
    rows.push_back({"lz4 frames", CompressionFormat::Lz4, frames});
  }
  for (const Row& row : rows) {
    for (int threads : {2, 4}) {
      SCOPED_TRACE(std::string(row.what) + ", threads " + std::to_string(threads));
      std::vector<ByteString> chunks;
      {
        const InputStream<ByteString> in =
            C::decompressor(row.format, sourceOf(cut(row.packed, 65536)), threads);
        while (std::optional<ByteString> c = in._read()) chunks.push_back(std::move(*c));
      }
      std::string all;
      for (const ByteString& c : chunks) all += c.view();
      EXPECT_GE(chunks.size(), 10u);  // many units: blocks enough to be handed out again
      EXPECT_TRUE(all == data);
    }
  }
}

}  // namespace
