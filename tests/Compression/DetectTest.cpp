// The detecting decompressor: each of the six formats from its first bytes,
// however the input is cut; input in no known format passed through or
// refused; inputs shorter than a magic number; zlib's weak header.
#include "CompressionTesting.hpp"

using namespace CompressionTesting;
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
    const std::string z = ZlibTesting::compressed(ZlibTesting::Format::Zlib, "some data", level);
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

}  // namespace
