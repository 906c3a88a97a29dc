// The compressing builder streams and their chunk-to-builder adapter.
#include "support/CodecTesting.hpp"

#include <pellam/Builder/BuilderStreams.hpp>

using namespace CodecTesting;
using Pellam::Builder;
using Pellam::ByteString;

namespace {

// What reaches a builder sink: each builder rendered on its own (flushes
// show up as "<flush>"), and the number of ends.
struct BuilderRecording {
  // An end is stored as nullopt and a flush as an empty string, so only ends lack a value.
  std::vector<std::optional<std::string>> items;
  // Ends add no entry here, so kinds and items share indexes only up to the first end.
  std::vector<std::string> kinds;  // "copy", "insert", "flush"
};

// The returned stream shares ownership of the recording, so a test can keep reading it while the
// stream is still in use.
OutputStream<Builder> builderRecorder(std::shared_ptr<BuilderRecording> r) {
  return OutputStream<Builder>([r](std::optional<Builder> b) {
    if (!b) {
      r->items.emplace_back(std::nullopt);
      return;
    }
    // Render into a buffer big enough for copies; look at the first signal.
    std::vector<char> room(1 << 20);
    // Each builder is run once and only its first signal is looked at, so copied output must fit
    // in the 1 MiB of room to be recorded whole.
    Pellam::BuildSignal s = b->run(room.data(), room.data() + room.size());
    using K = Pellam::BuildSignal::Kind;
    // An unmoved _next means nothing was copied ahead of the insertion. Anything else counts as a
    // copy and records just the bytes before _next.
    if (s._kind == K::InsertByteString && s._next == room.data()) {
      // An insertion with no bytes is how a flush shows itself here.
      r->kinds.push_back(s._bytes.empty() ? "flush" : "insert");
      r->items.emplace_back(s._bytes.toString());
    } else {
      r->kinds.push_back("copy");
      r->items.emplace_back(std::string(room.data(), s._next));
    }
  });
}

// Ends are skipped and flushes add nothing, which leaves the compressed bytes in the order they
// arrived.
std::string joined(const BuilderRecording& r) {
  std::string all;
  for (const auto& i : r.items) {
    if (i) all += *i;
  }
  return all;
}

TEST(ChunksAsBuilders, ThresholdAndFlush) {
  auto rec = std::make_shared<BuilderRecording>();
  auto out = Pellam::Zlib::detail::chunksAsBuilders(builderRecorder(rec));
  // These two writes sit on either side of the limit: 8160 bytes are still copied, 8161 are
  // inserted as they are.
  out._write(ByteString(std::string(8160, 'a')));
  out._write(ByteString(std::string(8161, 'b')));
  out._write(ByteString());
  out._write(std::nullopt);
  // The second end and the late chunk must both vanish, leaving four items: copy, insert, flush
  // and one end.
  out._write(std::nullopt);
  out._write(ByteString("late"));
  EXPECT_EQ(rec->kinds, (std::vector<std::string>{"copy", "insert", "flush"}));
  ASSERT_EQ(rec->items.size(), 4u);
  EXPECT_EQ(*rec->items[0], std::string(8160, 'a'));
  EXPECT_EQ(*rec->items[1], std::string(8161, 'b'));
  EXPECT_FALSE(rec->items[3].has_value());
}

TEST(CompressBuilder, RoundTripAndOneEnd) {
  const std::string text = textData(300000);
  for (Format f : {Format::Zlib, Format::Gzip}) {
    auto rec = std::make_shared<BuilderRecording>();
    auto out = f == Format::Zlib ? Pellam::Zlib::compressBuilder(6, builderRecorder(rec))
                                 : Pellam::Zlib::gzipBuilder(6, builderRecorder(rec));
    std::string expected;
    // Many tiny builders, 108890 bytes of digits and spaces in all, come before one large byte
    // string, so both small and large pieces pass through the compressor.
    for (int i = 0; i < 20000; ++i) {
      out._write(Builder::decimal(i) + Builder::character(' '));
      expected += std::to_string(i) + ' ';
    }
    out._write(Builder::byteString(ByteString(text)));
    expected += text;
    out._write(std::nullopt);
    out._write(std::nullopt);
    out._write(Builder::string("ignored"));
    // With the end still last, the repeated end and the ignored string added nothing behind it.
    ASSERT_FALSE(rec->items.back().has_value());
    int ends = 0;
    for (const auto& i : rec->items) ends += !i;
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(decompressed(f, joined(*rec)), expected);
  }
}

TEST(CompressBuilder, FlushReachesTheSinkAfterTheCompressedData) {
  auto rec = std::make_shared<BuilderRecording>();
  auto out = Pellam::Zlib::gzipBuilder(6, builderRecorder(rec));
  out._write(Builder::string("first part, "));
  out._write(Builder::flush());
  ASSERT_FALSE(rec->kinds.empty());
  // The flush must come last: if it overtook the compressed bytes, a receiver acting on it would
  // not have them yet.
  EXPECT_EQ(rec->kinds.back(), "flush");
  // Everything received so far decodes to what was written (no end yet).
  auto dec = Pellam::Zlib::gunzip(sourceOf({ByteString(joined(*rec)), ByteString()}));
  std::string got;
  // Reading stops at the 12 bytes of the first part, because the gzip trailer has not been written
  // and reading further would report truncation.
  while (got.size() < 12) {
    auto c = dec._read();
    ASSERT_TRUE(c.has_value());
    got += c->view();
  }
  EXPECT_EQ(got, "first part, ");
  // The flush did not finish the stream, so later writes extend the same gzip data and the whole
  // recording decodes as one text.
  out._write(Builder::string("second"));
  out._write(std::nullopt);
  EXPECT_EQ(decompressed(Format::Gzip, joined(*rec)), "first part, second");
}

}  // namespace
