// The two inflate backends side by side. A differential table: good streams
// at several levels with flush points, multi-member files, every kind of
// damage (truncation, flipped bytes, trailing bytes, odd and bad headers),
// each cut into several chunkings with and without empty chunks; both
// backends must hand out the same bytes and end with the same exception
// kind. (Chunk boundaries may differ: ISA-L keeps a few input bytes back
// until it knows more, except at a flush point, tested on its own.) For
// corrupt deflate data the two may notice the damage at different points:
// ISA-L checks Huffman tables less strictly than zlib in places (it may
// decode a few wrong bytes before zlib's verdict stops it) and sooner in
// others; so there the one output need only be a prefix of the other, but
// the kind is the same. Every single-bit flip of small members ends with
// the kind and message zlib's own inflate gives, on each backend. Then the
// outside tools' files on each backend.
#include <zlib.h>

#include <filesystem>

#include "support/CodecTesting.hpp"
#include "support/FaultInjection.hpp"

using namespace CodecTesting;
using Kind = Pellam::ZlibException::Kind;
using Pellam::ByteString;
using Pellam::Zlib::InflateBackend;

namespace {

InputStream<ByteString> open(InflateBackend b, Format f, InputStream<ByteString> in) {
  return f == Format::Gzip ? Pellam::Zlib::gunzip(std::move(in), b)
                           : Pellam::Zlib::decompress(std::move(in), b);
}

// Every read's result, the error that ended it, and one read past that.
struct Trace {
  std::vector<std::string> reads;
  std::optional<Kind> error;
  bool failsAgain = false;
  std::string bytes() const {
    std::string all;
    for (const auto& r : reads) all += r;
    return all;
  }
};

// The same error; for corrupt data the outputs need only agree as far as
// both go (the backends notice damage at different points).
bool agree(const Trace& a, const Trace& b) {
  const bool corrupt = a.error == Kind::CorruptData || b.error == Kind::CorruptData;
  if (a.error != b.error || a.failsAgain != b.failsAgain) return false;
  const std::string x = a.bytes(), y = b.bytes();
  if (corrupt) {
    const std::size_t n = std::min(x.size(), y.size());
    return x.compare(0, n, y, 0, n) == 0;
  }
  return x == y;
}

Trace traceOf(InflateBackend b, Format f, const std::vector<ByteString>& chunks) {
  auto in = open(b, f, sourceOf(chunks));
  Trace t;
  try {
    while (auto c = in._read()) t.reads.push_back(c->toString());
  } catch (const Pellam::ZlibException& e) {
    t.error = e.kind();
  }
  try {
    (void)in._read();
  } catch (const Pellam::ZlibException&) {
    t.failsAgain = true;
  }
  return t;
}

std::string describe(const Trace& t) {
  std::string s = std::to_string(t.reads.size()) + " reads:";
  for (const auto& r : t.reads) s += " " + std::to_string(r.size());
  s += t.error ? " error " + std::to_string(static_cast<int>(*t.error)) : " end";
  return s;
}

// Raw deflate data of `data` at `level` (no header, no trailer).
std::string rawDeflate(const std::string& data, int level) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string le32(std::uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
  return s;
}

// A gzip member with the optional header fields set by `flags` (FTEXT 1,
// FHCRC 2, FEXTRA 4, FNAME 8, FCOMMENT 16, reserved bits above).
std::string gzipMember(const std::string& data, int flags, bool goodHeaderCrc = true) {
  std::string h = std::string("\x1f\x8b\x08", 3) + static_cast<char>(flags) + std::string(4, '\0') +
                  std::string("\0\x03", 2);
  if (flags & 4) h += std::string("\x06\0ab\x02\0xy", 8);
  if (flags & 8) h += std::string("name.txt", 9);
  if (flags & 16) h += std::string("a comment", 10);
  if (flags & 2) {
    const auto crc =
        crc32(0, reinterpret_cast<const Bytef*>(h.data()), static_cast<uInt>(h.size()));
    h += static_cast<char>((crc & 0xff) ^ (goodHeaderCrc ? 0 : 1));
    h += static_cast<char>((crc >> 8) & 0xff);
  }
  const auto crc =
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  return h + rawDeflate(data, 6) + le32(static_cast<std::uint32_t>(crc)) +
         le32(static_cast<std::uint32_t>(data.size()));
}

// A zlib stream with the two header bytes given (the check bits are not fixed up).
std::string zlibWithHeader(const std::string& data, unsigned char cmf, unsigned char flg) {
  const auto adler =
      adler32(1, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  std::string s;
  s += static_cast<char>(cmf);
  s += static_cast<char>(flg);
  s += rawDeflate(data, 6);
  for (int i = 3; i >= 0; --i) s += static_cast<char>((adler >> (8 * i)) & 0xff);
  return s;
}

struct Input {
  std::string label;
  Format format;
  std::string bytes;
};

std::vector<Input> differentialInputs() {
  std::vector<Input> inputs;
  const std::string text = textData(70000);
  const std::string mixed = randomBytes(20000) + textData(30000, 5);
  for (Format f : {Format::Zlib, Format::Gzip}) {
    const std::string n = name(f);
    for (int level : {0, 1, 6, 9}) {
      inputs.push_back({n + " empty level " + std::to_string(level), f, compressed(f, "", level)});
      inputs.push_back({n + " text level " + std::to_string(level), f, compressed(f, text, level)});
    }
    // Flush points in the middle: chunks of the compressed stream end there.
    const std::string flushed = compressChunks(
        f, 6,
        {ByteString("alpha"), ByteString(), ByteString(text), ByteString(), ByteString(mixed)});
    inputs.push_back({n + " flushed", f, flushed});
    const std::string good = compressed(f, mixed, 6);
    inputs.push_back({n + " mixed", f, good});
    for (std::size_t len : {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{11},
                            good.size() / 3, good.size() - 9, good.size() - 4, good.size() - 1}) {
      inputs.push_back({n + " cut at " + std::to_string(len), f, good.substr(0, len)});
    }
    const std::string small = compressed(f, textData(2000), 6);
    for (std::size_t at = 0; at < small.size(); at += 3) {
      for (unsigned char mask : {0x01, 0x80}) {
        std::string bad = small;
        bad[at] = static_cast<char>(bad[at] ^ mask);
        inputs.push_back(
            {n + " flip " + std::to_string(mask) + " at " + std::to_string(at), f, bad});
      }
    }
    for (const std::string& tail :
         {std::string("x"), std::string(8, '\0'), std::string("\x1f"), std::string("\x1f\x8b"),
          std::string("\x1f\x8b\x08\0", 4), std::string("\x78\x9c")}) {
      inputs.push_back({n + " tail " + std::to_string(tail.size()), f, good + tail});
    }
    inputs.push_back({n + " wrong format", f, text.substr(0, 300)});
  }
  const std::string member = compressed(Format::Gzip, textData(5000, 9), 1);
  inputs.push_back({"three members", Format::Gzip, member + compressed(Format::Gzip, "") + member});
  inputs.push_back({"member then cut member", Format::Gzip, member + member.substr(0, 40)});
  for (int flags : {1, 2, 4, 8, 16, 30, 31, 32, 64, 128}) {
    inputs.push_back(
        {"gzip flags " + std::to_string(flags), Format::Gzip, gzipMember(text, flags)});
    inputs.push_back({"member, gzip flags " + std::to_string(flags), Format::Gzip,
                      member + gzipMember(text, flags)});
  }
  inputs.push_back({"gzip bad header crc", Format::Gzip, gzipMember(text, 2, false)});
  inputs.push_back({"gzip method 7", Format::Gzip, [&] {
                      std::string s = member;
                      s[2] = 7;
                      return s;
                    }()});
  // A bad method byte is judged with the flags byte after it: cut before
  // that byte, the member is cut, alone or after a whole member.
  for (std::size_t keep : {3u, 4u}) {
    std::string bad = member.substr(0, keep);
    bad[2] = 'R';
    inputs.push_back({"gzip method R, " + std::to_string(keep) + " bytes", Format::Gzip, bad});
    inputs.push_back(
        {"member, gzip method R, " + std::to_string(keep) + " bytes", Format::Gzip, member + bad});
  }
  // zlib headers: the usual ones, a preset dictionary, bad check bits, a
  // method other than deflate, windows from 256 B to too large.
  for (auto [cmf, flg] : std::initializer_list<std::pair<int, int>>{{0x78, 0x01},
                                                                    {0x78, 0x5e},
                                                                    {0x78, 0xda},
                                                                    {0x78, 0xbb},
                                                                    {0x78, 0x9d},
                                                                    {0x77, 0x00},
                                                                    {0x79, 0x00},
                                                                    {0x08, 0x1d},
                                                                    {0x48, 0x0d},
                                                                    {0x88, 0x1c}}) {
    // Fix up the check bits unless the case is about them.
    int f = flg;
    if (cmf != 0x78 || flg == 0x01 || flg == 0x5e || flg == 0xda || flg == 0xbb) {
      f = (flg & 0xe0) + (31 - ((cmf * 256 + (flg & 0xe0)) % 31)) % 31;
    }
    inputs.push_back(
        {"zlib header " + std::to_string(cmf) + "," + std::to_string(f), Format::Zlib,
         zlibWithHeader(text, static_cast<unsigned char>(cmf), static_cast<unsigned char>(f))});
  }
  return inputs;
}

std::vector<std::vector<ByteString>> chunkings(const std::string& bytes) {
  return {{ByteString(bytes)},
          cut(bytes, 7),
          cut(bytes, 32752),
          PellamTest::randomChunks(bytes, 3, 4000),
          PellamTest::withEmptyChunks(PellamTest::randomChunks(bytes, 4, 20000))};
}

TEST(InflateBackends, BothGiveTheSameReadsAndTheSameErrors) {
  if (!Pellam::Zlib::inflateBackendAvailable(InflateBackend::isal)) {
    GTEST_SKIP() << "built without ISA-L";
  }
  int errors = 0;
  for (const Input& input : differentialInputs()) {
    for (const auto& chunks : chunkings(input.bytes)) {
      const Trace z = traceOf(InflateBackend::zlib, input.format, chunks);
      const Trace i = traceOf(InflateBackend::isal, input.format, chunks);
      EXPECT_TRUE(agree(z, i)) << input.label << " in " << chunks.size() << " chunks: zlib "
                               << describe(z) << "; isal " << describe(i);
      errors += z.error.has_value();
    }
  }
  EXPECT_GT(errors, 100) << "the damaged inputs are caught";
}

// The error a stream ends with, or nothing.
struct Verdict {
  std::optional<Kind> kind;
  std::string message;
  bool operator==(const Verdict&) const = default;
};

Verdict verdictOf(InflateBackend b, Format f, const std::vector<ByteString>& chunks) {
  Verdict v;
  try {
    drainBytes(open(b, f, sourceOf(chunks)));
  } catch (const Pellam::ZlibException& e) {
    v = {e.kind(), e.what()};
  }
  return v;
}

// What zlib's own inflate, given the whole input at once, says of it, in the
// library's words; nothing where another gzip member would follow (not this
// table's business).
std::optional<Verdict> zlibsOwnVerdict(Format f, const std::string& bytes) {
  const std::string n = name(f);
  z_stream z{};
  inflateInit2(&z, f == Format::Gzip ? 31 : 15);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  std::string out(1 << 16, '\0');
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) break;
  }
  const std::string msg = z.msg ? z.msg : "";
  const std::string rest(reinterpret_cast<const char*>(z.next_in), z.avail_in);
  inflateEnd(&z);
  switch (rc) {
    case Z_STREAM_END:
      if (rest.empty()) return Verdict{};
      if (f == Format::Zlib) {
        return Verdict{Kind::TrailingData,
                       "zlib data is followed by trailing bytes after the end of the stream"};
      }
      if (rest.size() == 1) {
        return Verdict{Kind::TrailingData,
                       "gzip data is followed by bytes that are not a complete gzip member"};
      }
      if (rest.compare(0, 2, "\x1f\x8b") == 0) return std::nullopt;
      return Verdict{Kind::TrailingData,
                     "gzip data is followed by bytes that are not a gzip member (incorrect header "
                     "check)"};
    case Z_DATA_ERROR:
      return Verdict{Kind::CorruptData, n + " data is corrupt: " + msg};
    case Z_NEED_DICT:
      return Verdict{Kind::NeedsDictionary, n + " data needs a preset dictionary"};
    default:
      return Verdict{Kind::Truncated,
                     n + " data is truncated: the input ended inside the compressed stream"};
  }
}

std::string describe(const Verdict& v) {
  return v.kind ? std::string(Pellam::kindName(*v.kind)) + " (" + v.message + ")" : "no error";
}

// Every single-bit flip of small streams, header, deflate data and trailer:
// each backend built ends with the kind and the message that zlib's own
// inflate gives (so, where both are built, the same on both), whether the
// stream comes whole or cut small.
TEST(InflateBackends, EverySingleBitFlipEndsTheSameOnEachBackend) {
  std::string repeated;
  for (int i = 0; i < 5; ++i) repeated += "hello header world\n";
  struct Member {
    std::string what;
    std::string data;
    int level;
  };
  const std::vector<Member> members = {
      {"repeated line", repeated, 6},
      {"stored", "stored, not compressed", 0},
      {"fixed codes", "abcabcabd", 1},
      {"dynamic codes", textData(400, 3), 9},
      {"two blocks", randomBytes(40) + textData(200, 4), 6},
  };
  std::vector<InflateBackend> backends = {InflateBackend::zlib};
  if (Pellam::Zlib::inflateBackendAvailable(InflateBackend::isal)) {
    backends.push_back(InflateBackend::isal);
  }
  int flips = 0, errors = 0;
  for (const Member& m : members) {
    for (Format f : {Format::Gzip, Format::Zlib}) {
      const std::string good = compressed(f, m.data, m.level);
      for (std::size_t bit = 0; bit < 8 * good.size(); ++bit) {
        std::string bad = good;
        bad[bit / 8] = static_cast<char>(bad[bit / 8] ^ (1 << (bit % 8)));
        const std::optional<Verdict> expected = zlibsOwnVerdict(f, bad);
        if (!expected) continue;
        ++flips;
        errors += expected->kind.has_value();
        const std::string where = m.what + " " + name(f) + ", byte " + std::to_string(bit / 8) +
                                  " bit " + std::to_string(bit % 8);
        for (InflateBackend b : backends) {
          const char* backend = b == InflateBackend::zlib ? "zlib" : "isal";
          for (std::size_t chunk : {bad.size(), std::size_t{3}}) {
            const Verdict got = verdictOf(b, f, cut(bad, chunk));
            EXPECT_TRUE(got == *expected)
                << where << ", " << backend << " backend, chunks of " << chunk << ": "
                << describe(got) << ", zlib says " << describe(*expected);
          }
        }
      }
    }
  }
  EXPECT_GT(errors, flips / 2) << "most flips are caught";
}

class Backend : public ::testing::TestWithParam<InflateBackend> {
 protected:
  void SetUp() override {
    if (!Pellam::Zlib::inflateBackendAvailable(GetParam())) GTEST_SKIP() << "backend not built";
  }
  std::string decoded(Format f, const std::string& z, std::size_t chunk) {
    return drainBytes(open(GetParam(), f, sourceOf(cut(z, chunk))));
  }
};
INSTANTIATE_TEST_SUITE_P(Both, Backend,
                         ::testing::Values(InflateBackend::zlib, InflateBackend::isal),
                         [](const auto& info) {
                           return std::string(info.param == InflateBackend::zlib ? "zlib" : "isal");
                         });

// A flush point at the end of the input so far: one read after an empty
// chunk hands out everything before it, without waiting for more input.
TEST_P(Backend, OutputUpToAFlushPointComesAtOnce) {
  for (Format f : {Format::Zlib, Format::Gzip}) {
    auto rec = std::make_shared<Recording>();
    auto out = f == Format::Zlib ? Pellam::Zlib::compress(6, recorder(rec))
                                 : Pellam::Zlib::gzip(6, recorder(rec));
    std::string written;
    for (const std::string& piece : {std::string("a"), textData(100000), randomBytes(70000)}) {
      out._write(ByteString(piece));
      out._write(ByteString());
      written += piece;
      // The compressed bytes so far in one chunk, then an empty chunk.
      auto in = open(GetParam(), f, sourceOf({ByteString(rec->bytes()), ByteString()}));
      std::string got;
      while (got.size() < written.size()) {
        auto c = in._read();
        ASSERT_TRUE(c.has_value());
        ASSERT_FALSE(c->empty() && got.size() < written.size()) << name(f) << ": held back";
        got += c->view();
      }
      EXPECT_EQ(got, written) << name(f);
    }
  }
}

TEST_P(Backend, LargeChunksInAndOut) {
  const std::string data = textData(20 << 20) + randomBytes(3 << 20);
  const std::string z = compressed(Format::Gzip, data, 1);
  EXPECT_EQ(decoded(Format::Gzip, z, z.size()), data);
}

TEST_P(Backend, ToolsAndPythonFiles) {
  const std::string data = textData(2 << 20) + randomBytes(100000);
  std::vector<std::pair<std::string, Format>> producers = {
      {"gzip -c -1", Format::Gzip},
      {"gzip -c -9", Format::Gzip},
      {"pigz -c -p 4", Format::Gzip},
      {"pigz -c -z -p 4", Format::Zlib},
      {"python3 -c 'import sys, zlib; "
       "sys.stdout.buffer.write(zlib.compress(sys.stdin.buffer.read(), 7))'",
       Format::Zlib},
      {"python3 -c 'import sys, gzip; "
       "sys.stdout.buffer.write(gzip.compress(sys.stdin.buffer.read(), 5))'",
       Format::Gzip}};
  for (const auto& [command, f] : producers) {
    if (!haveTool(command.substr(0, command.find(' ')))) continue;
    auto z = runTool(command, data);
    ASSERT_TRUE(z.has_value()) << command;
    EXPECT_EQ(decoded(f, *z, 32752), data) << command;
    EXPECT_EQ(decoded(f, *z, 1000), data) << command;
  }
}

TEST_P(Backend, DebianDocumentationFilesMatchZcat) {
  if (!haveTool("zcat")) GTEST_SKIP() << "zcat not installed";
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& dir : std::filesystem::directory_iterator("/usr/share/doc", ec)) {
    std::error_code ec2;
    for (const auto& f : std::filesystem::directory_iterator(dir.path(), ec2)) {
      if (f.path().extension() == ".gz" && f.is_regular_file()) files.push_back(f.path());
    }
  }
  if (files.empty()) GTEST_SKIP() << "no gzip files under /usr/share/doc";
  std::sort(files.begin(), files.end());
  const std::size_t step = std::max<std::size_t>(1, files.size() / 100);
  int checked = 0;
  for (std::size_t i = 0; i < files.size(); i += step) {
    auto expected = runTool("zcat '" + files[i].string() + "'", "");
    if (!expected) continue;
    EXPECT_EQ(decoded(Format::Gzip, readFile(files[i]), 32752), *expected) << files[i];
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
