// The UTF-8 decoder and encoder next to failing neighbours: a source that
// throws between chunks, also while bytes of a character are kept back, and
// a sink that throws on a write. Nothing is lost or repeated.
#include "support/FaultInjection.hpp"

#include <pellam/List/List.hpp>
#include <pellam/Text.hpp>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace Pellam;
using namespace PellamTest;

const std::string sample =
    "caf\xC3\xA9 \xE2\x82\xAC 1 \xF0\x9F\x98\x80 \xE4\xB8\xAD\xE6\x96\x87 end";

TEST(Utf8Faults, DecoderKeepsItsCarryAcrossASourceFault) {
  for (const auto& chunks : {oneByteChunks(sample), randomChunks(sample, 5, 3),
                             withEmptyChunks(oneByteChunks(sample))}) {
    for (std::size_t failAt = 0; failAt <= chunks.size(); ++failAt) {
      for (bool lenient : {false, true}) {
        FaultySource<ByteString> s(chunks);
        s.failAfterValues(failAt);
        auto texts = lenient ? TextStreams::decodeUtf8With(lenientDecode, s.stream())
                             : TextStreams::decodeUtf8(s.stream());
        std::string got;
        for (const Text& t : drainRetrying(texts)) got.append(t.view());
        EXPECT_EQ(got, sample) << "fault after chunk " << failAt;
        EXPECT_EQ(s.faults(), 1);
      }
    }
  }
}

// A refused text is not half-written: the encoder writes each text as one
// chunk, so writing it again after the fault gives the bytes once.
TEST(Utf8Faults, EncoderWritesNothingOfARefusedText) {
  FaultySink<ByteString> sink;
  sink.failOnWrite(2);
  auto out = TextStreams::encodeUtf8(sink.stream());
  const Text pieces[] = {Text("caf\xC3\xA9 "), Text("\xE2\x82\xAC "), Text("end")};
  for (const Text& t : pieces) retrying([&] { out._write(t); });
  retrying([&] { out._write(std::nullopt); });
  EXPECT_EQ(acceptedBytes(sink), "caf\xC3\xA9 \xE2\x82\xAC end");
  EXPECT_EQ(sink.ends(), 1);
  EXPECT_EQ(sink.faults(), 1);
}

}  // namespace
