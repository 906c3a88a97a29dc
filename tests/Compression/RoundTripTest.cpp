// Round trips through our own compressors and decompressors at every level
// of the table, over text, random bytes and empty input, cut in many ways;
// flushes that make everything before them decodable; the end handled once.
#include "support/CodecTesting.hpp"

using namespace CodecTesting;

namespace {

class RoundTrip : public ::testing::TestWithParam<FormatCase> {};
INSTANTIATE_TEST_SUITE_P(Formats, RoundTrip, ::testing::ValuesIn(newFormats()),
                         [](const auto& info) { return paramName(info.param); });

TEST_P(RoundTrip, EveryLevelAndCutting) {
  const CompressionFormat f = GetParam().format;
  const std::string data = textData(300000) + randomBytes(70000) + std::string(100000, 'z');
  for (int level : GetParam().levels) {
    const std::string z = compressChunks(f, level, PellamTest::randomChunks(data, level, 5000));
    for (std::size_t chunk : {std::size_t{1} << 20, std::size_t{4093}, std::size_t{7}}) {
      const Drained d = decompressed(f, z, chunk);
      EXPECT_FALSE(d.error) << d.message;
      EXPECT_TRUE(d.bytes == data) << "level " << level << ", chunks of " << chunk;
    }
  }
  // Byte by byte through a smaller stream (the slowest cutting).
  const std::string small = textData(20000);
  const Drained d = decompressed(f, compressed(f, small), 1);
  EXPECT_FALSE(d.error) << d.message;
  EXPECT_EQ(d.bytes, small);
}

TEST_P(RoundTrip, EmptyInputIsAFrameAndEmptyCompressedInputIsNothing) {
  const CompressionFormat f = GetParam().format;
  const std::string z = compressChunks(f, 3, {});
  EXPECT_FALSE(z.empty()) << "an empty input still makes a frame";
  const Drained d = decompressed(f, z);
  EXPECT_FALSE(d.error) << d.message;
  EXPECT_EQ(d.bytes, "");
  const Drained none = decompressed(f, "");
  EXPECT_FALSE(none.error);
  EXPECT_EQ(none.bytes, "");
}

// Out of range levels are clamped, not refused.
TEST_P(RoundTrip, LevelsAreClamped) {
  const CompressionFormat f = GetParam().format;
  const std::string data = textData(50000);
  for (std::int64_t level : {std::int64_t{-5}, std::int64_t{0}, std::int64_t{1000}}) {
    EXPECT_EQ(decompressed(f, compressed(f, data, level)).bytes, data) << level;
  }
  EXPECT_EQ(compressed(f, data, 1000), compressed(f, data, GetParam().top))
      << "a level above the top is the top";
}

// An empty chunk flushes: the output up to the empty chunk passed on
// decodes to everything written before it, while the stream goes on.
TEST_P(RoundTrip, AFlushMakesEverythingBeforeItDecodable) {
  const CompressionFormat f = GetParam().format;
  auto rec = std::make_shared<Recording>();
  auto out = Pellam::Compression::compressor(f, 6, recorder(rec));
  const std::vector<std::string> parts = {textData(1000, 1), textData(200000, 2), "x",
                                          textData(5000, 3)};
  std::string written;
  for (const std::string& part : parts) {
    out._write(ByteString(part));
    written += part;
    out._write(ByteString());
    ASSERT_TRUE(rec->items.back().has_value() && rec->items.back()->empty())
        << "the flush is passed on";
    // Decode what has come out so far: all of `written`, then (except for
    // bzip2, whose flush ends a whole stream) the input ends inside a frame.
    const Drained d =
        drainCatching(Pellam::Compression::decompressor(f, sourceOf({ByteString(rec->bytes())})));
    EXPECT_TRUE(d.bytes == written)
        << "after " << written.size() << " bytes: got " << d.bytes.size();
    if (f == CompressionFormat::Bzip2) {
      EXPECT_FALSE(d.error) << d.message;
    } else {
      EXPECT_EQ(d.error, CompressionException::Kind::Truncated) << kindText(d.error);
    }
  }
  out._write(ByteString());  // a flush with nothing new
  out._write(std::nullopt);
  out._write(std::nullopt);
  out._write(ByteString("ignored"));
  EXPECT_EQ(rec->ends(), 1);
  const Drained d = decompressed(f, rec->bytes(), 1000);
  EXPECT_FALSE(d.error) << d.message;
  EXPECT_TRUE(d.bytes == written);
  if (haveTool(GetParam().tool)) {
    EXPECT_EQ(runTool(std::string(GetParam().tool) + " -dc", rec->bytes()), written);
  }
}

// An empty compressed chunk makes one read hand out what is pending.
TEST_P(RoundTrip, AnEmptyCompressedChunkHandsOutThePendingOutput) {
  const CompressionFormat f = GetParam().format;
  const std::string data = textData(100000);
  const std::string z = compressed(f, data);
  std::vector<ByteString> chunks = PellamTest::withEmptyChunks(cut(z, 997));
  const Drained d = drainCatching(Pellam::Compression::decompressor(f, sourceOf(chunks)));
  EXPECT_FALSE(d.error) << d.message;
  EXPECT_EQ(d.bytes, data);
}

TEST(RoundTripThreads, ZstdAndXzWithWorkerThreads) {
  const std::string data = textData(3000000) + randomBytes(500000);
  for (CompressionFormat f : {CompressionFormat::Zstd, CompressionFormat::Xz}) {
    for (int threads : {2, 4}) {
      std::vector<ByteString> chunks = cut(data, 100000);
      chunks.insert(chunks.begin() + 5, ByteString());  // a flush with workers running
      const std::string z = compressChunks(f, 3, chunks, threads);
      const Drained d = decompressed(f, z, 65536);
      EXPECT_FALSE(d.error) << d.message;
      EXPECT_TRUE(d.bytes == data) << Pellam::formatName(f) << " threads " << threads;
    }
  }
}

}  // namespace
