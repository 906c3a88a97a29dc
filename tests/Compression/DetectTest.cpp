// The detecting decompressor: each of the six formats from its first bytes,
// however the input is cut; input in no known format passed through or
// refused; inputs shorter than a magic number; zlib's weak header.
#include "support/CodecTesting.hpp"

using namespace CodecTesting;
using Pellam::Compression::decompressAny;
using Pellam::Compression::UnknownInput;
using Kind = CompressionException::Kind;

namespace {

const CompressionFormat kAll[] = {CompressionFormat::Gzip,  CompressionFormat::Zlib,
                                  CompressionFormat::Zstd,  CompressionFormat::Xz,
                                  CompressionFormat::Bzip2, CompressionFormat::Lz4};

Drained anyOf(const std::vector<ByteString>& chunks, UnknownInput unknown = UnknownInput::Throw) {
  return drainCatching(decompressAny(sourceOf(chunks), unknown));
}

TEST(Detect, EveryFormatHoweverCut) {
  const std::string data = textData(100000) + randomBytes(1000);
  for (CompressionFormat f : kAll) {
    // Two frames, except for zlib, whose format has no concatenation.
    const bool two = f != CompressionFormat::Zlib;
    const std::string expected = two ? data + "and more" : data;
    const std::string z = compressed(f, data) + (two ? compressed(f, "and more") : "");
    for (const auto& chunks : {cut(z, 1 << 20), cut(z, 1), PellamTest::withEmptyChunks(cut(z, 2)),
                               PellamTest::randomChunks(z, 3, 9)}) {
      const Drained d = anyOf(chunks, UnknownInput::PassThrough);
      EXPECT_FALSE(d.error) << Pellam::formatName(f) << ": " << d.message;
      EXPECT_TRUE(d.bytes == expected) << Pellam::formatName(f);
    }
    const Pellam::DetectedFormat found = Pellam::detectFormat(z);
    EXPECT_EQ(found.detection, Pellam::Detection::Found);
    EXPECT_EQ(found.format, f);
  }
}

// The format's errors come through: a truncated file is still Truncated,
// not passed through.
TEST(Detect, ErrorsOfTheDetectedFormatComeThrough) {
  for (CompressionFormat f : kAll) {
    const std::string z = compressed(f, textData(10000));
    const Drained d = anyOf({ByteString(z.substr(0, z.size() - 3))}, UnknownInput::PassThrough);
    EXPECT_EQ(d.error, Kind::Truncated) << Pellam::formatName(f) << ": " << kindText(d.error);
  }
}

TEST(Detect, UnknownInputPassesThroughOrThrows) {
  const std::string text = "plain text, in no compressed format\n" + textData(200000);
  const std::vector<ByteString> chunks = PellamTest::randomChunks(text, 9, 5);
  const Drained passed = anyOf(chunks, UnknownInput::PassThrough);
  EXPECT_FALSE(passed.error);
  EXPECT_TRUE(passed.bytes == text);
  const Drained refused = anyOf(chunks, UnknownInput::Throw);
  EXPECT_EQ(refused.error, Kind::UnknownFormat);
  EXPECT_EQ(refused.bytes, "");
}

// Inputs shorter than the magic they begin: in no known format; passed
// through whole (every byte, once) or refused. The empty input is empty.
TEST(Detect, InputsShorterThanAMagicNumber) {
  const std::vector<std::string> shorts = {
      "\x1f", "\x1f\x8b", "\x28\xb5\x2f", "\xfd\x37\x7a\x58\x5a", "BZh", "\x04\x22\x4d", "x\x9c",
      "x",    "ab"};
  for (const std::string& s : shorts) {
    for (const auto& chunks : {cut(s, 1), cut(s, 100), PellamTest::withEmptyChunks(cut(s, 1))}) {
      const Drained passed = anyOf(chunks, UnknownInput::PassThrough);
      EXPECT_FALSE(passed.error) << passed.message;
      EXPECT_EQ(passed.bytes, s);
      EXPECT_EQ(anyOf(chunks, UnknownInput::Throw).error, Kind::UnknownFormat);
    }
    EXPECT_EQ(Pellam::detectFormat(s, true).detection, Pellam::Detection::Unknown);
  }
  EXPECT_EQ(anyOf({}, UnknownInput::Throw).error, std::nullopt);
  EXPECT_EQ(anyOf({ByteString()}, UnknownInput::Throw).bytes, "");
}

// zlib has only a two-byte check; text that passes it is still not taken
// for zlib unless the first block can be one.
TEST(Detect, ZlibsWeakHeader) {
  using Pellam::detectFormat;
  using Pellam::Detection;
  // 0x78 0x5e ("x^") passes the check; '\x07' then says block type 3.
  EXPECT_EQ(detectFormat("x^\x07 text").detection, Detection::Unknown);
  // A stored block whose length does not match its complement.
  EXPECT_EQ(detectFormat(std::string("x^\x01\x05\x00\x05\x00", 7)).detection, Detection::Unknown);
  EXPECT_EQ(detectFormat(std::string("x^\x01\x05\x00\xfa\xff", 7)).format, CompressionFormat::Zlib);
  // The check fails for "x!" whatever follows; a window above 32 KiB is no zlib.
  EXPECT_EQ(detectFormat("x!abcdefgh").detection, Detection::Unknown);
  EXPECT_EQ(detectFormat("\x88\x98zzzzzz").detection, Detection::Unknown);
  // Real zlib streams at every level.
  for (int level = 0; level <= 9; ++level) {
    const std::string z = CodecTesting::compressed(CodecTesting::Format::Zlib, "some data", level);
    EXPECT_EQ(detectFormat(z).format, CompressionFormat::Zlib) << level;
    EXPECT_EQ(detectFormat(z).detection, Detection::Found) << level;
  }
  const std::string passed = anyOf({ByteString("x!not zlib")}, UnknownInput::PassThrough).bytes;
  EXPECT_EQ(passed, "x!not zlib");
}

TEST(Detect, FormatNames) {
  for (CompressionFormat f : kAll) EXPECT_EQ(Pellam::formatNamed(Pellam::formatName(f)), f);
  EXPECT_EQ(Pellam::formatNamed("zip"), std::nullopt);
}

// A skippable frame (shared by zstd and lz4): magic, 4-byte size, content.
std::string skippable(const std::string& content, char nibble = '\x50') {
  std::string f = std::string(1, nibble) + std::string("\x2a\x4d\x18", 3);
  for (int i = 0; i < 4; ++i) f += static_cast<char>(content.size() >> (8 * i));
  return f + content;
}

// An lz4 legacy frame (lz4 -l) of one block per piece, each block nothing
// but literals (a valid raw lz4 block of any length).
std::string legacyFrame(const std::vector<std::string>& pieces) {
  std::string f("\x02\x21\x4c\x18", 4);
  for (const std::string& text : pieces) {
    std::string block;
    if (text.size() < 15) {
      block += static_cast<char>(text.size() << 4);
    } else {
      block += '\xf0';
      std::size_t rest = text.size() - 15;
      for (; rest >= 255; rest -= 255) block += '\xff';
      block += static_cast<char>(rest);
    }
    block += text;
    for (int i = 0; i < 4; ++i) f += static_cast<char>(block.size() >> (8 * i));
    f += block;
  }
  return f;
}

// Skippable frames before, between and after frames of either format, and
// lz4's legacy frames alone and next to modern ones: decompressAny looks
// past skippable frames to the first real frame (a skippable frame then an
// lz4 frame is lz4, as lz4 -dc reads it), and unlz4 and decompressAny read
// legacy frames as lz4 -dc does: to the end of the input or to the next
// frame's magic number. Each case as one chunk and cut small; where the
// format's own tool is at hand, it agrees (the same output, or it fails too).
TEST(Detect, SkippableAndLegacyFramesAreReadAsTheFormatsToolsReadThem) {
  using F = CompressionFormat;
  const std::string a = textData(90000, 1), b = textData(20000, 2);
  const std::string la = compressed(F::Lz4, a), lb = compressed(F::Lz4, b);
  const std::string za = compressed(F::Zstd, a), zb = compressed(F::Zstd, b);
  const std::string legacyA = legacyFrame({a.substr(0, 70000), a.substr(70000)});
  const std::string legacyB = legacyFrame({b});
  const std::string sk = skippable("metadata"), skEmpty = skippable("", '\x5f');
  const std::string skLong = skippable(randomBytes(100000));
  struct Case {
    std::string what;
    std::string input;
    F format;  // the format it is read as, and whose tool is asked
    std::string output;
    std::optional<Kind> error;  // with an error, output is what comes first
  };
  const std::vector<Case> cases = {
      {"skippable, lz4", sk + la, F::Lz4, a, std::nullopt},
      {"empty and long skippable, lz4", skEmpty + skLong + la, F::Lz4, a, std::nullopt},
      {"skippable, zstd", sk + za, F::Zstd, a, std::nullopt},
      {"long skippable, zstd", skLong + za, F::Zstd, a, std::nullopt},
      {"lz4, skippable, lz4, skippable", la + sk + lb + skEmpty, F::Lz4, a + b, std::nullopt},
      {"zstd, skippable, zstd, skippable", za + sk + zb + skLong, F::Zstd, a + b, std::nullopt},
      {"skippable only", sk + skEmpty, F::Zstd, "", std::nullopt},
      {"skippable, cut", skLong.substr(0, 5000), F::Zstd, "", Kind::Truncated},
      {"skippable header, cut", sk.substr(0, 6), F::Zstd, "", Kind::Truncated},
      {"skippable, then no frame", sk + "plain text after it", F::Zstd, "", Kind::UnknownFormat},
      {"legacy", legacyA, F::Lz4, a, std::nullopt},
      {"legacy magic alone", legacyFrame({}), F::Lz4, "", std::nullopt},
      {"legacy, legacy", legacyA + legacyB, F::Lz4, a + b, std::nullopt},
      {"lz4, legacy", la + legacyB, F::Lz4, a + b, std::nullopt},
      {"legacy, lz4", legacyA + lb, F::Lz4, a + b, std::nullopt},
      {"legacy, skippable, legacy", legacyA + sk + legacyB, F::Lz4, a + b, std::nullopt},
      {"skippable, legacy, skippable", sk + legacyA + skEmpty, F::Lz4, a, std::nullopt},
      {"legacy, junk", legacyA + "junk after it", F::Lz4, a, Kind::TrailingData},
      {"legacy, two bytes", legacyA + "ab", F::Lz4, a, Kind::Truncated},
      {"legacy, a block of no bytes", legacyA + std::string(4, '\0'), F::Lz4, a, Kind::CorruptData},
      {"legacy, cut in a block", legacyA.substr(0, 70000), F::Lz4, "", Kind::Truncated},
      {"legacy, cut in a size", legacyA.substr(0, 6), F::Lz4, "", Kind::Truncated},
  };
  for (const Case& c : cases) {
    std::vector<
        std::pair<std::string, std::function<InputStream<ByteString>(InputStream<ByteString>)>>>
        readers = {{"decompressAny", [](auto in) { return decompressAny(std::move(in)); }}};
    if (!c.error || *c.error != Kind::UnknownFormat) {
      readers.push_back({"decompressor", [&c](auto in) {
                           return Pellam::Compression::decompressor(c.format, std::move(in));
                         }});
    }
    for (const auto& [reader, open] : readers) {
      for (std::size_t chunk : {std::size_t{3}, std::size_t{4093}, std::size_t{1} << 20}) {
        const Drained d = drainCatching(open(sourceOf(cut(c.input, chunk))));
        const std::string where = c.what + ", " + reader + ", chunks of " + std::to_string(chunk);
        EXPECT_EQ(d.error, c.error) << where << ": " << d.message;
        if (c.error) {
          EXPECT_EQ(d.bytes.compare(0, c.output.size(), c.output), 0) << where;
        } else {
          EXPECT_TRUE(d.bytes == c.output) << where;
        }
      }
    }
    const char* tool = c.format == F::Lz4 ? "lz4" : "zstd";
    if (c.error != Kind::UnknownFormat && haveTool(tool)) {
      const std::optional<std::string> theirs = runTool(std::string(tool) + " -dc", c.input);
      EXPECT_EQ(theirs.has_value(), !c.error) << c.what << ": " << tool << " -dc disagrees";
      if (theirs && !c.error) {
        EXPECT_TRUE(*theirs == c.output) << c.what << ": " << tool;
      }
    }
  }
  // Unknown input after a skippable frame passes through whole.
  const std::string unknown = sk + "plain text after it";
  EXPECT_EQ(anyOf(cut(unknown, 5), UnknownInput::PassThrough).bytes, unknown);
  EXPECT_EQ(Pellam::detectFormat(sk + la).format, F::Lz4);
  EXPECT_EQ(Pellam::detectFormat(sk).detection, Pellam::Detection::NeedMore);
}

}  // namespace
