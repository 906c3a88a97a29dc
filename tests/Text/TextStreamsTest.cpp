// Decoding byte streams into Text: where chunks are cut, what each piece
// holds, and that the text read is the same whatever the chunking.
#include "support/Chunking.hpp"

#include <gtest/gtest.h>

#include <pellam/List/List.hpp>
#include <pellam/Text.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace Pellam;
using namespace Pellam::TextStreams;

using PellamTest::chunkStream;

// The pieces the decoder hands to its decoding function, as byte strings.
std::vector<std::string> piecesFor(const std::vector<std::string>& chunks) {
  std::vector<std::string> pieces;
  auto texts = TextStreams::detail::decode(
      [&](const ByteString& b) {
        pieces.push_back(b.toString());
        return Text();
      },
      chunkStream(chunks));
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
      ASSERT_EQ(readAll(decodeUtf8With(lenientDecode, chunkStream(chunks))), lenient)
          << testing::PrintToString(chunks);
      ASSERT_EQ(readAll(decodeUtf8With(ignoreDecode, chunkStream(chunks))), dropped)
          << testing::PrintToString(chunks);
      if (valid) {
        ASSERT_EQ(readAll(decodeUtf8(chunkStream(chunks))), input);
      } else {
        ASSERT_THROW(readAll(decodeUtf8(chunkStream(chunks))), Utf8DecodeException)
            << testing::PrintToString(chunks);
      }
    }
  }
}

TEST(DecodeUtf8, AFailedPieceIsConsumedAndReadingGoesOn) {
  auto texts = decodeUtf8(chunkStream({"good",
                                       "b\xFF"
                                       "d",
                                       "\xC3", "\xA9"}));
  EXPECT_EQ(Internal::read(texts), Text("good"));
  EXPECT_EQ(Internal::read(texts), Text("b"));  // the good bytes before the error first
  EXPECT_THROW(Internal::read(texts), Utf8DecodeException);
  EXPECT_EQ(Internal::read(texts), Text("d"));  // then on after the bad byte
  EXPECT_EQ(Internal::read(texts), Text(u8"\u00E9"));
  EXPECT_EQ(Internal::read(texts), std::nullopt);
}

// Cuts of `input` into chunks of `size` bytes, and cuts at each of `at`.
std::vector<std::string> cutEvery(const std::string& input, std::size_t size) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < input.size(); i += size) out.push_back(input.substr(i, size));
  return out;
}
std::vector<std::string> cutAt(const std::string& input, std::vector<std::size_t> at) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (std::size_t k : at) {
    out.push_back(input.substr(from, k - from));
    from = k;
  }
  out.push_back(input.substr(from));
  return out;
}

// The offset of every ill-formed subpart of input, as a lenient decoder of
// the whole input sees them.
std::vector<std::int64_t> errorOffsets(const std::string& input) {
  std::vector<std::int64_t> offsets;
  (void)Text::decodeUtf8With(
      [&offsets](const DecodeError& e) -> std::optional<char32_t> {
        offsets.push_back(e._offset);
        return std::nullopt;
      },
      ByteString(input));
  return offsets;
}

// The strict decoder hands out every good byte before an error, then throws
// with the error's offset in the stream, then goes on after the bad subpart:
// reading on past every error gives what ignoreDecode gives. The same for
// every chunking, the error in the middle of a chunk, at its first byte,
// split across two chunks, or far into the stream.
TEST(DecodeUtf8, GoodBytesBeforeAnErrorAndItsOffsetInTheStream) {
  struct Case {
    const char* what;
    std::string input;
    std::int64_t offset;  // of the first error
    Utf8Error error;
    std::vector<std::vector<std::string>> chunkings;
  };
  const std::string euro = "\xE2\x82\xAC";
  const std::string big =
      std::string(99'990, 'a') + euro + "\xC3\xA9" + "abcde" + "\xFF" + "tail" + euro;
  const std::string cutShort = "ab" + euro +
                               "\xE2\x82"
                               "x" +
                               euro;  // E2 82 then x at 5..7
  const std::string badCont = euro + "\x80\x80" + "z";
  std::vector<Case> cases = {
      {"a bad byte far into a file read in 32 KiB chunks",
       big,
       100'000,
       Utf8Error::InvalidByte,
       {cutEvery(big, 32'768),
        cutEvery(big, 4096),
        {big},
        cutAt(big, {100'000}),
        cutAt(big, {99'999, 100'001})}},
      {"a sequence cut short, the cut inside it",
       cutShort,
       5,
       Utf8Error::InterruptedSequence,
       {{cutShort},
        cutAt(cutShort, {6}),
        cutAt(cutShort, {5}),
        cutAt(cutShort, {7}),
        cutAt(cutShort, {3, 6}),
        cutEvery(cutShort, 1),
        cutEvery(cutShort, 2),
        cutEvery(cutShort, 3)}},
      {"continuation bytes after a whole character",
       badCont,
       3,
       Utf8Error::UnexpectedContinuation,
       {{badCont},
        cutAt(badCont, {3}),
        cutAt(badCont, {4}),
        cutAt(badCont, {2}),
        cutEvery(badCont, 1)}},
      {"an error in the first byte of the stream",
       "\xC0\xAFok",
       0,
       Utf8Error::Overlong,
       {{"\xC0\xAFok"}, cutEvery("\xC0\xAFok", 1), cutAt("\xC0\xAFok", {1})}},
      {"a sequence short at the end of the input",
       "ok" + euro.substr(0, 2),
       2,
       Utf8Error::IncompleteSequence,
       {{"ok" + euro.substr(0, 2)},
        cutEvery("ok" + euro.substr(0, 2), 1),
        cutAt("ok" + euro.substr(0, 2), {2})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dropped = Text::decodeUtf8With(ignoreDecode, ByteString(c.input)).toString();
    for (const auto& chunks : c.chunkings) {
      std::string joined;
      for (const auto& ch : chunks) joined += ch;
      ASSERT_EQ(joined, c.input);
      auto texts = decodeUtf8(chunkStream(chunks));
      std::string before;
      std::optional<DecodeError> first;
      try {
        while (std::optional<Text> t = Internal::read(texts)) before.append(t->view());
      } catch (const Utf8DecodeException& e) {
        first = e.error();
      }
      ASSERT_TRUE(first) << chunks.size() << " chunks";
      ASSERT_EQ(before.size(), static_cast<std::size_t>(c.offset)) << chunks.size() << " chunks";
      ASSERT_EQ(before, c.input.substr(0, static_cast<std::size_t>(c.offset)));
      ASSERT_EQ(first->_offset, c.offset);
      ASSERT_EQ(first->_error, c.error);
      // Reading on past each error; each error names its own offset.
      std::string all = before;
      std::vector<std::int64_t> offsets{first->_offset};
      for (int guard = 0; guard < 100; ++guard) {
        try {
          std::optional<Text> t = Internal::read(texts);
          if (!t) break;
          all.append(t->view());
        } catch (const Utf8DecodeException& e) {
          offsets.push_back(e.error()._offset);
        }
      }
      ASSERT_EQ(all, dropped) << chunks.size() << " chunks";
      ASSERT_EQ(offsets, errorOffsets(c.input)) << chunks.size() << " chunks";
    }
  }
}

// The lenient decoders give the same text as before, and their handlers see
// offsets in the stream, the same for every chunking.
TEST(DecodeUtf8, HandlersSeeOffsetsInTheStream) {
  const std::string input =
      "ab\xFF\xE2\x82"
      "c\xC3\xA9\x80 \xF0\x9F\x98";
  std::vector<std::int64_t> whole;
  const std::string expected = Text::decodeUtf8With(
                                   [&whole](const DecodeError& e) -> std::optional<char32_t> {
                                     whole.push_back(e._offset);
                                     return U'?';
                                   },
                                   ByteString(input))
                                   .toString();
  EXPECT_EQ(whole, (std::vector<std::int64_t>{2, 3, 8, 10}));
  for (const auto& chunks : chunkings(input)) {
    std::vector<std::int64_t> seen;
    auto texts = decodeUtf8With(
        [&seen](const DecodeError& e) -> std::optional<char32_t> {
          seen.push_back(e._offset);
          return U'?';
        },
        chunkStream(chunks));
    ASSERT_EQ(readAll(texts), expected) << testing::PrintToString(chunks);
    ASSERT_EQ(seen, whole) << testing::PrintToString(chunks);
  }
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

// When the sink throws on end of stream, each later write offers the end
// again, so that a stream below that took it can complete it; once it has
// passed, nothing more is written.
TEST(EncodeUtf8, AnEndThatThrowsIsOfferedAgain) {
  int ends = 0;
  bool failEnd = true;
  std::vector<std::string> chunks;
  OutputStream<ByteString> sink([&](std::optional<ByteString> c) {
    if (c) return chunks.push_back(c->toString());
    ++ends;
    if (std::exchange(failEnd, false)) throw std::runtime_error("end failed");
  });
  auto out = encodeUtf8(sink);
  Internal::write(Text("a"), out);
  EXPECT_THROW(Internal::write(std::nullopt, out), std::runtime_error);
  Internal::write(Text("late"), out);  // its value is ignored: the end goes again
  EXPECT_EQ(ends, 2);
  Internal::write(Text("later"), out);
  Internal::write(std::nullopt, out);
  EXPECT_EQ(ends, 2);
  EXPECT_EQ(chunks, std::vector<std::string>{"a"});
}

}  // namespace
