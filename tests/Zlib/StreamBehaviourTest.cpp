// The read and write rules of the compressor and decompressor streams:
// end of stream, flushes, push-back, levels, and what reaches the sinks.
#include "support/CodecTesting.hpp"

#include <pellam/ByteString/Exceptions.hpp>
#include <pellam/ByteString/Limits.hpp>

using namespace CodecTesting;
using Pellam::ByteString;
using Pellam::CompressionLevel;

namespace {

// These tests drive the streams by hand, one _read or _write at a time, since the order of calls
// is what they check. Compressor tests write chunks and ends into a stream over a recorder, then
// look at what reached the Recording. Decompressor tests pull from a stream over a CountingSource,
// whose read count shows when the input is touched. The test shares the Recording or source with
// the stream through a shared_ptr, so it can inspect it afterwards.
TEST(Compressor, EndOnlyGivesTheCompleteEmptyStreamThenOneEnd) {
  for (Format f : {Format::Zlib, Format::Gzip}) {
    auto rec = std::make_shared<Recording>();
    auto out = f == Format::Zlib ? Pellam::Zlib::compress(5, recorder(rec))
                                 : Pellam::Zlib::gzip(5, recorder(rec));
    out._write(std::nullopt);
    out._write(std::nullopt);
    out._write(ByteString("ignored"));
    ASSERT_GE(rec->items.size(), 2u);
    EXPECT_FALSE(rec->items.back().has_value());
    EXPECT_EQ(rec->ends(), 1);
    const std::string z = rec->bytes();
    // zlib: 2 header bytes, 2 for the empty block, 4 of checksum. gzip: 10, 2, and 8 for checksum
    // and length.
    EXPECT_EQ(z.size(), f == Format::Zlib ? 8u : 20u) << "header, empty block and trailer";
    EXPECT_EQ(decompressed(f, z), "");
  }
}

TEST(Compressor, ChunksAfterTheEndAreIgnored) {
  auto rec = std::make_shared<Recording>();
  auto out = Pellam::Zlib::compress(5, recorder(rec));
  out._write(ByteString("kept"));
  out._write(std::nullopt);
  const auto before = rec->items.size();
  out._write(ByteString("dropped"));
  out._write(ByteString());
  EXPECT_EQ(rec->items.size(), before);
  EXPECT_EQ(decompressed(Format::Zlib, rec->bytes()), "kept");
}

TEST(Compressor, LevelsAreClamped) {
  const std::string data = textData(50000);
  // zlib itself takes -1 as its default level, so -1 must become 0 before it gets there. INT64_MAX
  // must be clamped before any narrowing, as cutting it to a 32-bit int gives -1.
  const std::vector<std::pair<CompressionLevel, CompressionLevel>> same = {
      {-1, 0}, {-1000, 0}, {0, 0}, {12, 9}, {INT64_MAX, 9}};
  for (auto [given, effective] : same) {
    EXPECT_EQ(compressed(Format::Gzip, data, given), compressed(Format::Gzip, data, effective))
        << given._level;
  }
  // Level 0 stores: the output is larger than the input.
  EXPECT_GT(compressed(Format::Zlib, data, 0).size(), data.size());
  EXPECT_LT(compressed(Format::Zlib, data, 9).size(), data.size() / 2);
}

TEST(Decompressor, EmptyInputEndsAndIsNeverReadAgain) {
  std::shared_ptr<CountingSource> spy;
  auto in = Pellam::Zlib::decompress(sourceOf({}, &spy));
  EXPECT_FALSE(in._read().has_value());
  EXPECT_FALSE(in._read().has_value());
  EXPECT_FALSE(in._read().has_value());
  // The source counts reads past its end too, so 1 means the decompressor remembers the end.
  EXPECT_EQ(spy->reads, 1);
}

TEST(Decompressor, NothingIsReadAtCreation) {
  std::shared_ptr<CountingSource> spy;
  auto in = Pellam::Zlib::gunzip(sourceOf({ByteString("x")}, &spy));
  EXPECT_EQ(spy->reads, 0);
}

TEST(Decompressor, EmptyChunkHandsOutPendingThenContinues) {
  const std::string z = compressed(Format::Zlib, "hello world");
  // The cut falls after the 2-byte header, inside the compressed data, so the second empty chunk
  // arrives mid-stream.
  auto [a, b] = ByteString(z).splitAt(5);
  auto in = Pellam::Zlib::decompress(sourceOf({ByteString(), a, ByteString(), b}));
  auto first = in._read();  // the flush before any data
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, ByteString(""));
  std::string rest;
  while (auto c = in._read()) rest += c->view();
  EXPECT_EQ(rest, "hello world");
}

TEST(Decompressor, PushBackComesFirstEvenAfterTheEnd) {
  auto in = Pellam::Zlib::gunzip(sourceOf({ByteString(compressed(Format::Gzip, "abc"))}));
  EXPECT_EQ(drainBytes(in), "abc");
  // CountingSource drops what is pushed back to it, so these chunks return only if held above it.
  in._unRead(ByteString("pushed"));
  in._unRead(ByteString("last"));
  EXPECT_EQ(in._read(), ByteString("last"));
  EXPECT_EQ(in._read(), ByteString("pushed"));
  EXPECT_FALSE(in._read().has_value());
}

TEST(Decompressor, ChunksHandedOutAreIndependentOfLaterReads) {
  const std::string data = randomBytes(300000);
  auto in = Pellam::Zlib::decompress(sourceOf(cut(compressed(Format::Zlib, data), 4096)));
  std::vector<ByteString> kept;
  while (auto c = in._read()) kept.push_back(*c);
  // With a single chunk there would be no later read to overwrite an earlier one.
  EXPECT_GT(kept.size(), 1u);
  EXPECT_EQ(ByteString::concat(kept).toString(), data);
}

// The way to bound a decompression bomb: a byte limit on the result.
TEST(Decompressor, ByteLimitStopsABomb) {
  const std::string z = compressed(Format::Gzip, std::string(50 << 20, 'a'), 9);
  ASSERT_LT(z.size(), 100000u);
  // The limit wraps the decompressed side; around the source it would count under 100000 bytes and
  // never reach 1048576.
  auto capped = Pellam::ByteStreams::throwIfProducesMoreThan(
      1 << 20, Pellam::Zlib::gunzip(sourceOf(cut(z, 32752))));
  EXPECT_THROW(drainBytes(capped), Pellam::TooManyBytesReadException);
}

}  // namespace
