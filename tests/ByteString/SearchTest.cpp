/*
 * Checks how search cuts a chunked byte stream into Match and NoMatch runs, and how the resulting
 * stream behaves around reads, push-backs and failures. The table cases feed a list of chunks
 * through search, read until nullopt and compare the showMatchInfo text of each run, so they pin
 * where runs are cut as well as their bytes. Further tests count source reads, push a run back, or
 * make the source throw once. The MatchInfoText tests cover the text form itself, on which the
 * expected runs rest.
 */
#include "support/Probes.hpp"

#include <pellam/ByteString.hpp>

#include <gtest/gtest.h>

#include <sstream>

using namespace Pellam;
using namespace Pellam::ByteStreams;
using PellamTest::chunkStream;
using Strings = std::vector<std::string>;

namespace {

// The search output in text form, one value per element.
Strings searchRuns(const std::string& pattern, const Strings& chunks) {
  Strings out;
  // Reading goes on to nullopt, so a surplus or missing run at the end also shows in the
  // comparison.
  auto s = search(ByteString(pattern), chunkStream(chunks));
  while (auto m = s._read()) out.push_back(showMatchInfo(*m));
  return out;
}

// Runs are compared one by one, so a row fails when two NoMatch runs are merged or one is split,
// even if the bytes agree.
struct SearchCase {
  const char* description;
  std::string pattern;
  Strings chunks;
  Strings want;
};

class SearchOutput : public ::testing::TestWithParam<SearchCase> {};

TEST_P(SearchOutput, EmitsExactlyTheseRuns) {
  const SearchCase& c = GetParam();
  EXPECT_EQ(searchRuns(c.pattern, c.chunks), c.want) << c.description;
}

// Neighbouring NoMatch runs are not merged: "xxab", "zzzz" searched for "abc" gives "xxabz" and
// then "zzz", while "xa", "zzz" gives the single run "xazzz". Matches do not overlap, so "aa" in
// "aaa" takes the first two bytes and leaves "a". No empty NoMatch appears between adjacent
// matches, and empty chunks alone give no run. A change that only moves these cuts still breaks
// the table.
INSTANTIATE_TEST_SUITE_P(
    Search, SearchOutput,
    ::testing::Values(
        SearchCase{"inside one chunk",
                   "ab",
                   {"xxabyy"},
                   {"NoMatch \"xx\"", "Match \"ab\"", "NoMatch \"yy\""}},
        SearchCase{"across a boundary",
                   "ab",
                   {"xxa", "byy"},
                   {"NoMatch \"xx\"", "Match \"ab\"", "NoMatch \"yy\""}},
        SearchCase{
            "adjacent matches in two chunks", "ab", {"ab", "ab"}, {"Match \"ab\"", "Match \"ab\""}},
        SearchCase{
            "adjacent matches in one chunk", "ab", {"abab"}, {"Match \"ab\"", "Match \"ab\""}},
        SearchCase{"no match", "ab", {"xyz"}, {"NoMatch \"xyz\""}},
        SearchCase{"a possible start at the end", "ab", {"xa"}, {"NoMatch \"xa\""}},
        SearchCase{"no input", "ab", {}, {}},
        SearchCase{"empty chunks only", "ab", {"", "", ""}, {}},
        SearchCase{"no overlapping matches", "aa", {"aaa"}, {"Match \"aa\"", "NoMatch \"a\""}},
        SearchCase{"three bytes across",
                   "abc",
                   {"xab", "cd"},
                   {"NoMatch \"x\"", "Match \"abc\"", "NoMatch \"d\""}},
        SearchCase{"look-ahead joins chunks", "abc", {"xa", "zzz"}, {"NoMatch \"xazzz\""}},
        SearchCase{"window moves past the boundary",
                   "abc",
                   {"xxab", "zzzz"},
                   {"NoMatch \"xxabz\"", "NoMatch \"zzz\""}},
        SearchCase{"the window leaves the buffer exactly at its end",
                   "abc",
                   {"xxa", "xbzzz"},
                   {"NoMatch \"xxa\"", "NoMatch \"xbzzz\""}},
        SearchCase{"window over three chunks",
                   "abcd",
                   {"xabca", "bc", "dq"},
                   {"NoMatch \"xabc\"", "Match \"abcd\"", "NoMatch \"q\""}},
        SearchCase{"single byte pattern",
                   ",",
                   {"a,b,,c"},
                   {"NoMatch \"a\"", "Match \",\"", "NoMatch \"b\"", "Match \",\"", "Match \",\"",
                    "NoMatch \"c\""}},
        SearchCase{
            "input ends inside a straddling window", "abcd", {"xab", "c"}, {"NoMatch \"xabc\""}}));

// The exception has to come from the call to search itself, not from the first read of its result.
TEST(Search, EmptyPatternIsRejectedBeforeAnyRead) {
  int reads = 0;
  auto in = Internal::makeInputStream<ByteString>([&]() -> std::optional<ByteString> {
    ++reads;
    return std::nullopt;
  });
  EXPECT_THROW(search(ByteString(), in), std::invalid_argument);
  EXPECT_EQ(reads, 0);
}

TEST(Search, ReadsOnlyWhenItNeedsBytes) {
  int reads = 0;
  auto inner = chunkStream({"xxab", "yy"});
  // Push-backs go on to inner, so bytes that search returns to its source would be read again. The
  // counter is captured by reference and has to outlive the stream.
  InputStream<ByteString> in(
      [&, inner] {
        ++reads;
        return inner._read();
      },
      [inner](ByteString b) { inner._unRead(std::move(b)); });
  auto s = search(ByteString("ab"), in);
  EXPECT_EQ(reads, 0);
  EXPECT_EQ(showMatchInfo(*s._read()), "NoMatch \"xx\"");
  EXPECT_EQ(showMatchInfo(*s._read()), "Match \"ab\"");
  // The chunk "xxab" supplies both runs, so the Match must come out without fetching "yy" to see
  // what follows.
  EXPECT_EQ(reads, 1);
}

// A value pushed back is read before the Match that was to follow the
// NoMatch just read.
TEST(Search, PushBackComesBeforeTheMatchThatFollows) {
  auto s = search(ByteString("b"), chunkStream({"ab"}));
  std::optional<MatchInfo> before = s._read();
  ASSERT_TRUE(before);
  EXPECT_EQ(showMatchInfo(*before), "NoMatch \"a\"");
  s._unRead(*before);
  Strings got;
  while (auto m = s._read()) got.push_back(showMatchInfo(*m));
  EXPECT_EQ(got, (Strings{"NoMatch \"a\"", "Match \"b\""}));
}

TEST(Search, AnExceptionOfTheInputLosesNoBytes) {
  // The input throws once in the middle of a straddling window.
  auto in = PellamTest::FaultySource<ByteString>(PellamTest::byteChunks({"xab", "c", "dq"}))
                .failOnRead(2)
                .stream();
  auto s = search(ByteString("abcd"), in);
  // The first read gives "xab", one byte short of the four-byte pattern, so search reads again and
  // meets the fault before delivering a run. It has to keep "xab": with "c" and "dq" the later
  // reads complete "xabcdq".
  EXPECT_THROW(s._read(), std::runtime_error);
  Strings got;
  while (auto m = s._read()) got.push_back(showMatchInfo(*m));
  EXPECT_EQ(got, (Strings{"NoMatch \"x\"", "Match \"abcd\"", "NoMatch \"q\""}));
}

TEST(MatchInfoText, QuotesEscapesBracketsAndLists) {
  EXPECT_EQ(showMatchInfo(Match{ByteString("ab")}), "Match \"ab\"");
  EXPECT_EQ(showMatchInfo(NoMatch{ByteString("a\"b\\c")}), "NoMatch \"a\\\"b\\\\c\"");
  // The length 6 is given because the text holds a zero byte, which would end a plain C string.
  // The literal is split before "1" so that the digit does not become part of the \xff escape.
  // Bytes without a short escape come out as three octal digits, so 0xff followed by "1" reads
  // \3771.
  EXPECT_EQ(showMatchInfo(NoMatch{ByteString(std::string_view("\n\t\0\x7f\xff"
                                                              "1",
                                                              6))}),
            "NoMatch \"\\n\\t\\000\\177\\3771\"");
  // The second argument decides on parentheses: 11 adds them, 10 does not.
  EXPECT_EQ(showMatchInfo(Match{ByteString("x")}, 11), "(Match \"x\")");
  EXPECT_EQ(showMatchInfo(Match{ByteString("x")}, 10), "Match \"x\"");
  EXPECT_EQ(showMatchInfos({Match{ByteString("a")}, NoMatch{ByteString("b")}}),
            "[Match \"a\",NoMatch \"b\"]");
  EXPECT_EQ(showMatchInfos({}), "[]");
  std::ostringstream os;
  os << MatchInfo(NoMatch{ByteString("q")});
  EXPECT_EQ(os.str(), "NoMatch \"q\"");
}

TEST(MatchInfoText, EqualityNeedsTheSameAlternative) {
  // drop(1) gives an "a" that starts at another offset of another buffer, so equality must compare
  // contents, not storage.
  EXPECT_EQ(MatchInfo(Match{ByteString("a")}), MatchInfo(Match{ByteString("xa").drop(1)}));
  EXPECT_NE(MatchInfo(Match{ByteString("a")}), MatchInfo(NoMatch{ByteString("a")}));
  EXPECT_NE(MatchInfo(NoMatch{ByteString("a")}), MatchInfo(NoMatch{ByteString("b")}));
}

}  // namespace
