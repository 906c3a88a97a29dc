// unixLines (lines as Unix tools count them) and asciiWords (words of UTF-8
// text), over every chunking of small texts and over two kinds of source:
// one made by fromList and one built from a plain read and push-back.
#include "support/Probes.hpp"

#include <pellam/ByteString.hpp>

#include <gtest/gtest.h>

#include <pellam/Internal/Primitives.hpp>

using namespace Pellam;
using namespace Pellam::ByteStreams;
using PellamTest::allChunkings;
using PellamTest::byteChunks;
using PellamTest::Chunks;
using PellamTest::drain;
using Strings = std::vector<std::string>;

namespace {

// A source from two plain operations with its own push-back list.
InputStream<ByteString> plainSource(const Chunks& chunks) {
  auto state =
      std::make_shared<std::pair<std::vector<ByteString>, std::size_t>>(byteChunks(chunks), 0);
  auto pushed = std::make_shared<std::vector<ByteString>>();
  return InputStream<ByteString>(
      [state, pushed]() -> std::optional<ByteString> {
        if (!pushed->empty()) {
          ByteString b = std::move(pushed->back());
          pushed->pop_back();
          return b;
        }
        if (state->second == state->first.size()) return std::nullopt;
        return state->first[state->second++];
      },
      [pushed](ByteString b) { pushed->push_back(std::move(b)); });
}

using MakeSource = InputStream<ByteString> (*)(const Chunks&);
const std::vector<std::pair<const char*, MakeSource>> kSources = {
    {"fromList", [](const Chunks& c) { return PellamTest::chunkStream(c); }},
    {"plain operations", plainSource},
};

std::string copiedThrough(InputStream<ByteString> in) {
  PellamTest::Recorder rec;
  Internal::connect(unixLines(std::move(in)), unlines(rec.stream()));
  std::string out;
  for (const std::string& w : *rec.log) {
    if (w != "<eos>") out += w;
  }
  EXPECT_EQ(rec.log->back(), "<eos>");
  return out;
}

TEST(UnixLines, TheLineFilterCopiesTextThatEndsWithALineFeed) {
  struct Case {
    std::string text;
    Strings lines;
    std::string copied;  // through unixLines then unlines
  };
  const std::vector<Case> cases = {
      {"", {}, ""},
      {"a", {"a"}, "a\n"},
      {"a\n", {"a"}, "a\n"},
      {"a\n\n", {"a", ""}, "a\n\n"},
      {"\n", {""}, "\n"},
      {"a\nb", {"a", "b"}, "a\nb\n"},
      {"\n\nb\n", {"", "", "b"}, "\n\nb\n"},
      {"ab\r\n", {"ab\r"}, "ab\r\n"},
  };
  for (const Case& c : cases) {
    for (const auto& [kind, make] : kSources) {
      for (const Chunks& chunks : allChunkings(c.text)) {
        SCOPED_TRACE(std::string(kind) + " " + testing::PrintToString(chunks));
        ASSERT_EQ(drain(unixLines(make(chunks))), c.lines);
        ASSERT_EQ(copiedThrough(make(chunks)), c.copied);
      }
    }
  }
}

TEST(UnixLines, PushBackAndTheRestOfTheSource) {
  for (const auto& [kind, make] : kSources) {
    for (const Chunks& chunks : allChunkings("a\n\nb\n", false)) {
      SCOPED_TRACE(std::string(kind) + " " + testing::PrintToString(chunks));
      auto ls = unixLines(make(chunks));
      ASSERT_EQ(ls._read()->toString(), "a");
      ASSERT_EQ(ls._read()->toString(), "");  // looked one piece ahead, kept it
      ls._unRead(ByteString("x"));
      ls._unRead(ByteString(""));
      ASSERT_EQ(drain(ls), (Strings{"", "x", "b"}));
      ASSERT_FALSE(ls._read());
    }
  }
}

TEST(UnixLines, AnEmptyLineSurvivesAThrowingLookAhead) {
  // The third read throws.
  auto flaky = PellamTest::FaultySource<ByteString>(PellamTest::byteChunks({"a\n\n", "b"}))
                   .failOnRead(3)
                   .stream();
  auto ls = unixLines(flaky);
  EXPECT_EQ(ls._read()->toString(), "a");
  EXPECT_THROW(ls._read(), std::runtime_error);  // the empty line's look-ahead
  EXPECT_EQ(drain(ls), (Strings{"", "b"}));
}

// words cuts UTF-8 text at byte 0xA0 (inside "à"), but no longer at 0x85
// (inside "х"); asciiWords cuts only at ASCII white space.
TEST(AsciiWords, KeepsUtf8CharactersWhole) {
  const std::string text =
      "voil\xC3\xA0  \xD1\x85\xD0\xB0\tok\n\xE0\xA4\x85\xE0\xA4\xA0 a\xC2\xA0"
      "b";
  const Strings utf8Words = {"voil\xC3\xA0", "\xD1\x85\xD0\xB0", "ok", "\xE0\xA4\x85\xE0\xA4\xA0",
                             "a\xC2\xA0"
                             "b"};
  const Strings byteWords = {"voil\xC3", "\xD1\x85\xD0\xB0", "ok", "\xE0\xA4\x85\xE0\xA4", "a\xC2",
                             "b"};
  for (const auto& [kind, make] : kSources) {
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      const Chunks chunks = {text.substr(0, cut), text.substr(cut)};
      SCOPED_TRACE(std::string(kind) + " cut at " + std::to_string(cut));
      ASSERT_EQ(drain(asciiWords(make(chunks))), utf8Words);
      ASSERT_EQ(drain(words(make(chunks))), byteWords);
    }
  }
  auto w = asciiWords(PellamTest::chunkStream({"x y"}));
  w._unRead(ByteString(" \t"));  // only white space: skipped
  w._unRead(ByteString("q r"));
  EXPECT_EQ(drain(w), (Strings{"q r", "x", "y"}));
  std::string spaces;
  for (int b = 0; b < 256; ++b) {
    if (isAsciiSpaceByte(static_cast<unsigned char>(b))) spaces.push_back(static_cast<char>(b));
  }
  EXPECT_EQ(spaces, "\t\n\v\f\r ");
}

}  // namespace
