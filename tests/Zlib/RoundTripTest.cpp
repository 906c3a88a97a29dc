// Compress then decompress, over both formats, every level, several inputs
// and many ways of cutting both the uncompressed and the compressed bytes.
#include "support/CodecTesting.hpp"

#include "support/Chunking.hpp"

using namespace CodecTesting;
using Pellam::ByteString;
using Pellam::CompressionLevel;

namespace {

struct Input {
  const char* name;
  std::string bytes;
};

std::vector<Input> inputs() {
  return {{"empty", ""},
          {"one byte", "x"},
          {"text 100k", textData(100000)},
          {"random 200k", randomBytes(200000)},
          {"zeros 1M", std::string(1 << 20, '\0')}};
}

class RoundTrip : public ::testing::TestWithParam<Format> {};

TEST_P(RoundTrip, EveryLevelEveryInput) {
  const Format f = GetParam();
  for (const Input& in : inputs()) {
    for (int level = 0; level <= 9; ++level) {
      const std::string z = compressed(f, in.bytes, level);
      EXPECT_EQ(decompressed(f, z), in.bytes) << in.name << " level " << level;
    }
  }
}

TEST_P(RoundTrip, ChunkingsOnBothSides) {
  const Format f = GetParam();
  const std::string data = textData(70000) + randomBytes(70000);
  // Sizes chosen to straddle the 64 KiB output chunk and zlib's internals.
  for (std::size_t inChunk : {1ul, 7ul, 4096ul, 32752ul, 65536ul, 1ul << 20}) {
    if (inChunk == 1 && data.size() > 20000) {
      const std::string small = data.substr(0, 20000);
      const std::string z = compressChunks(f, 6, cut(small, 1));
      EXPECT_EQ(decompressed(f, z, 1), small);
      continue;
    }
    const std::string z = compressChunks(f, 6, cut(data, inChunk));
    for (std::size_t outChunk : {1ul, 3ul, 1000ul, 65536ul, 1ul << 20}) {
      if (outChunk == 1) {
        // One byte at a time: no read may report the end before the input is used up.
        EXPECT_EQ(decompressed(f, z, 1), data) << "in " << inChunk;
        continue;
      }
      EXPECT_EQ(decompressed(f, z, outChunk), data) << "in " << inChunk << " out " << outChunk;
    }
  }
}

TEST_P(RoundTrip, RandomChunkingsWithEmptyChunksInTheCompressedInput) {
  const Format f = GetParam();
  const std::string data = textData(5000);
  const std::string z = compressed(f, data);
  auto faults = PellamTest::checkRandomChunkings(
      {z},
      [&](const std::string&, const PellamTest::Chunks& chunks) -> std::string {
        std::string got = drainBytes(decoder(f, sourceOf(PellamTest::byteChunks(chunks))));
        return got == data ? "" : "decoded " + std::to_string(got.size()) + " bytes";
      },
      40, 3, 300);
  EXPECT_TRUE(faults.empty()) << faults.front();
}

// Every flush point lets a reader decode everything written before it,
// from the bytes received up to the empty chunk that the flush passes on.
TEST_P(RoundTrip, EveryFlushPointIsDecodable) {
  const Format f = GetParam();
  const std::vector<std::string> plan = {
      "", "", "alpha", "", "beta", "gamma", "", "", textData(90000), "", randomBytes(3000), ""};
  auto rec = std::make_shared<Recording>();
  auto out = f == Format::Zlib ? Pellam::Zlib::compress(6, recorder(rec))
                               : Pellam::Zlib::gzip(6, recorder(rec));
  std::string writtenSoFar;
  for (const std::string& item : plan) {
    out._write(ByteString(item));
    writtenSoFar += item;
    if (!item.empty()) continue;
    ASSERT_TRUE(rec->items.back().has_value());
    EXPECT_EQ(*rec->items.back(), "") << "a flush passes an empty chunk on";
    // A fresh decoder over the bytes so far, followed by an empty chunk to
    // ask for the pending output; it must not reach the (absent) end.
    std::vector<ByteString> received;
    for (const auto& i : rec->items) received.emplace_back(*i);
    auto dec = decoder(f, sourceOf(received));
    std::string got;
    for (std::size_t i = 0; i < received.size(); ++i) {
      auto c = dec._read();
      ASSERT_TRUE(c.has_value());
      got += c->view();
      if (got.size() >= writtenSoFar.size()) break;
    }
    EXPECT_EQ(got, writtenSoFar);
  }
  out._write(std::nullopt);
  EXPECT_EQ(decompressed(f, rec->bytes()), writtenSoFar);
}

INSTANTIATE_TEST_SUITE_P(Formats, RoundTrip, ::testing::Values(Format::Zlib, Format::Gzip),
                         [](const auto& info) { return std::string(name(info.param)); });

TEST(Decompressor, LargeInputChunkIsDecodedWhole) {
  const std::string data = textData(3 << 20);
  const std::string z = compressed(Format::Gzip, data, 1);
  EXPECT_EQ(drainBytes(Pellam::Zlib::gunzip(sourceOf({ByteString(z)}))), data);
}

}  // namespace
