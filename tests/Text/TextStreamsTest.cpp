// Decoding byte streams into Text: where chunks are cut, what each piece
// holds, and that the text read is the same whatever the chunking.
#include <gtest/gtest.h>

#include <pellam/List/List.hpp>
#include <pellam/Text.hpp>
#include <string>
#include <vector>

namespace {

using namespace Pellam;
using namespace Pellam::TextStreams;

InputStream<ByteString> chunksOf(const std::vector<std::string>& pieces) {
  return List::fromList(std::vector<ByteString>(pieces.begin(), pieces.end()));
}

// The pieces the decoder hands to its decoding function, as byte strings.
std::vector<std::string> piecesFor(const std::vector<std::string>& chunks) {
  std::vector<std::string> pieces;
  auto texts = TextStreams::detail::decode(
      [&](const ByteString& b) {
        pieces.push_back(b.toString());
        return Text();
      },
      chunksOf(chunks));
  while (Internal::read(texts)) {
  }
  return pieces;
}

TEST(DecodeUtf8Boundaries, PiecesHoldWholeCharactersOnly) {
  struct Case {
    const char* what;
    std::vector<std::string> chunks;
    std::vector<std::string> pieces;
  };
  const std::vector<Case> cases = {
      {"two-byte character across two chunks", {"ab\xC3", "\xA9z"}, {"ab", "\xC3\xA9z"}},
      {"nothing before the split character", {"\xC3", "\xA9"}, {"\xC3\xA9"}},
      {"character across three chunks", {"\xE2", "\x82", "\xAC!"}, {"\xE2\x82\xAC!"}},
      {"character across four chunks", {"\xF0", "\x9F", "\x98", "\x80"}, {"\xF0\x9F\x98\x80"}},
      {"start 2 with two continuations is complete",
       {"a\xE2\x82\xAC", "b"},
       {"a\xE2\x82\xAC", "b"}},
      {"start 2 with one continuation waits", {"a\xE2\x82", "\xAC"}, {"a", "\xE2\x82\xAC"}},
      {"start 2 with three continuations waits too",
       {"a\xE2\x82\xAC\x80", "b"},
       {"a",
        "\xE2\x82\xAC\x80"
        "b"}},
      {"ascii then stray continuations is decoded whole", {"a\x80\x80", "b"}, {"a\x80\x80", "b"}},
      {"only continuation bytes wait for the end", {"\x80", "\x81", "\x82"}, {"\x80\x81\x82"}},
      {"a start byte at the end of input", {"ab\xE2"}, {"ab", "\xE2"}},
      {"empty chunk with nothing carried", {"a", "", "b"}, {"a", "", "b"}},
      {"empty chunk while carrying", {"\xC3", "", "\xA9"}, {"\xC3\xA9"}},
      {"no input", {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(piecesFor(c.chunks), c.pieces) << c.what;
  }
}

std::string readAll(InputStream<Text> texts) {
  std::string s;
  for (const Text& t : texts) s += t.toString();
  return s;
}

// Every cut of the input into two or three chunks, with an empty chunk in between.
std::vector<std::vector<std::string>> chunkings(const std::string& s) {
  std::vector<std::vector<std::string>> all = {{s}};
  for (std::size_t i = 0; i <= s.size(); ++i) {
    all.push_back({s.substr(0, i), s.substr(i)});
    for (std::size_t j = i; j <= s.size(); ++j) {
      all.push_back({s.substr(0, i), s.substr(i, j - i), "", s.substr(j)});
    }
  }
  return all;
}

TEST(DecodeUtf8, TextIsIndependentOfChunking) {
  const std::vector<std::string> inputs = {
      "plain ascii",
      "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
      "bad \x80 and \xC0\xAF and \xED\xA0\x80 and \xF4\x90\x80\x80 end",
      "\x80\x80\x80",
      "cut at the end \xF0\x9F\x98",
      "\xE2\x82\xAC\x80\x80x\xC3",
  };
  for (const std::string& input : inputs) {
    const std::string lenient = Text::decodeUtf8With(lenientDecode, ByteString(input)).toString();
    const std::string dropped = Text::decodeUtf8With(ignoreDecode, ByteString(input)).toString();
    bool valid = true;
    try {
      Text::decodeUtf8(ByteString(input));
    } catch (const Utf8DecodeException&) {
      valid = false;
    }
    for (const auto& chunks : chunkings(input)) {
      ASSERT_EQ(readAll(decodeUtf8With(lenientDecode, chunksOf(chunks))), lenient)
          << testing::PrintToString(chunks);
      ASSERT_EQ(readAll(decodeUtf8With(ignoreDecode, chunksOf(chunks))), dropped)
          << testing::PrintToString(chunks);
      if (valid) {
        ASSERT_EQ(readAll(decodeUtf8(chunksOf(chunks))), input);
      } else {
        ASSERT_THROW(readAll(decodeUtf8(chunksOf(chunks))), Utf8DecodeException)
            << testing::PrintToString(chunks);
      }
    }
  }
}

TEST(DecodeUtf8, AFailedPieceIsConsumedAndReadingGoesOn) {
  auto texts = decodeUtf8(chunksOf({"good",
                                    "b\xFF"
                                    "d",
                                    "\xC3", "\xA9"}));
  EXPECT_EQ(Internal::read(texts), Text("good"));
  EXPECT_THROW(Internal::read(texts), Utf8DecodeException);
  EXPECT_EQ(Internal::read(texts), Text(u8"\u00E9"));
  EXPECT_EQ(Internal::read(texts), std::nullopt);
}

TEST(DecodeUtf8, ValidChunksAreShared) {
  ByteString chunk("shared \xE2\x82\xAC");
  auto texts = decodeUtf8(List::fromList(std::vector<ByteString>{chunk}));
  std::optional<Text> t = Internal::read(texts);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->view().data(), chunk.data());
}

TEST(EncodeUtf8, WritesEachTextAsOneChunkAndEndsOnce) {
  auto [sink, taken] = List::listOutputStream<ByteString>();
  int ends = 0;
  OutputStream<ByteString> counting([sink = sink, &ends](std::optional<ByteString> c) {
    if (!c) ++ends;
    sink._write(std::move(c));
  });
  auto out = encodeUtf8(counting);
  Text t(u8"\u00E9t\u00E9");
  Internal::write(t, out);
  Internal::write(Text(), out);
  Internal::write(std::nullopt, out);
  Internal::write(std::nullopt, out);
  Internal::write(Text("late"), out);
  std::vector<ByteString> chunks = taken();
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].data(), t.encodeUtf8().data());  // no copy
  EXPECT_TRUE(chunks[1].empty());
  EXPECT_EQ(ends, 1);
}

}  // namespace
