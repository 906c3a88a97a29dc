// The search for any of several patterns: which occurrence is reported where
// they overlap or start together, against a naive reference over random
// texts and pattern sets cut into chunks every way, and the shape of the
// output (no empty NoMatch, the bytes in order, a Match that is the pattern
// given), laziness, failing inputs and case folding.
#include "support/FaultInjection.hpp"
#include "support/ReferenceSearch.hpp"

#include <pellam/ByteString.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Pellam::ByteString;
using Pellam::InputStream;
using Pellam::MatchInfo;
using Pellam::ByteStreams::PatternSet;
using Pellam::ByteStreams::searchAny;
using namespace PellamTest;
using Strings = std::vector<std::string>;

std::vector<ByteString> byteStrings(const Strings& patterns) {
  std::vector<ByteString> out;
  for (const std::string& p : patterns) out.emplace_back(p);
  return out;
}

// The output as text, each Match in angle brackets ("x<ab>y"), checked on
// the way: no NoMatch is empty, and without case folding each Match is one
// of the patterns given, sharing its storage (the one the reference names).
struct Rendered {
  std::string text;
  std::vector<std::size_t> patterns;  // which value each Match holds
};
Rendered render(const std::vector<MatchInfo>& runs, const std::vector<ByteString>& patterns,
                bool caseless) {
  Rendered r;
  for (const MatchInfo& m : runs) {
    if (const auto* hit = std::get_if<Pellam::Match>(&m)) {
      r.text += "<" + hit->_bytes.toString() + ">";
      if (caseless) continue;
      std::size_t k = 0;
      while (k < patterns.size() && patterns[k].data() != hit->_bytes.data()) ++k;
      EXPECT_LT(k, patterns.size()) << "a Match that is not a pattern value: " << m;
      if (k < patterns.size()) {
        EXPECT_EQ(hit->_bytes.size(), patterns[k].size());
      }
      r.patterns.push_back(k);
    } else {
      const ByteString& run = std::get<Pellam::NoMatch>(m)._bytes;
      EXPECT_FALSE(run.empty()) << "an empty NoMatch";
      r.text += run.toString();
    }
  }
  return r;
}

Rendered reference(const std::string& text, const Strings& patterns, bool caseless) {
  Rendered r;
  std::size_t at = 0;
  for (const AnyMatch& m : naiveMatchesAny(text, patterns, caseless)) {
    const std::size_t length = patterns[m.pattern].size();
    r.text += text.substr(at, m.at - at) + "<" + text.substr(m.at, length) + ">";
    r.patterns.push_back(m.pattern);
    at = m.at + length;
  }
  r.text += text.substr(at);
  return r;
}

Rendered run(const Strings& patterns, const Chunks& chunks, bool caseless = false) {
  const std::vector<ByteString> given = byteStrings(patterns);
  InputStream<MatchInfo> s = searchAny(PatternSet(given, caseless), chunkStream(chunks));
  std::vector<MatchInfo> runs = drain(s, 1 << 20);
  EXPECT_FALSE(s._read()) << "the stream reads on after its end";
  return render(runs, given, caseless);
}

struct Case {
  const char* description;
  Strings patterns;
  std::string text;
  std::string want;  // matches bracketed
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.description; }

class SearchAnyCases : public ::testing::TestWithParam<Case> {};

// Each case over every cutting of its text into chunks (empty ones too).
TEST_P(SearchAnyCases, ReportsTheseMatchesHoweverTheInputIsCut) {
  const Case& c = GetParam();
  for (const Chunks& chunks : allChunkings(c.text, c.text.size() <= 6)) {
    EXPECT_EQ(run(c.patterns, chunks).text, c.want) << c.description << ", " << describe(chunks);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Semantics, SearchAnyCases,
    ::testing::Values(
        Case{"the longer of two starting together", {"ab", "abcd"}, "abcd", "<abcd>"},
        Case{"the longer even when given first", {"abcd", "ab"}, "xabcd", "x<abcd>"},
        Case{"the shorter when the longer fails late", {"ab", "abcd"}, "abce", "<ab>ce"},
        Case{"the earlier start, though it ends later", {"bc", "abcd"}, "abcd", "<abcd>"},
        Case{"an earlier start that fails gives way", {"bc", "abcd"}, "abce", "a<bc>e"},
        Case{"one inside another", {"abc", "b"}, "abxb", "a<b>x<b>"},
        Case{"overlapping: the first wins, the second is cut", {"abc", "cde"}, "abcde", "<abc>de"},
        Case{"no overlap of one with itself", {"aa"}, "aaaaa", "<aa><aa>a"},
        Case{"a shorter pattern after a long partial one", {"aaab", "a"}, "aaaac", "<a><a><a><a>c"},
        Case{"fallbacks several deep", {"abcabd", "bcab", "cabx"}, "abcabcabx", "a<bcab><cabx>"},
        Case{"matches back to back", {"ab", "c"}, "abcab", "<ab><c><ab>"},
        Case{"no pattern occurs", {"xy", "yz"}, "xxzyy", "xxzyy"},
        Case{"a possible start at the end", {"xyz", "q"}, "axy", "axy"},
        Case{"single bytes", {"a", "b"}, "cabc", "c<a><b>c"},
        Case{"a pattern given twice", {"ab", "ab"}, "zabab", "z<ab><ab>"},
        Case{"no patterns at all", {}, "abc", "abc"}, Case{"no input", {"a"}, "", ""},
        Case{"high bytes and NUL",
             {std::string("\xff\0", 2), "\x80"},
             std::string("a\xff\0\x80", 4),
             std::string("a<\xff\0><\x80>", 8)}));

// Which pattern a Match holds: the longest at its start, the first given of
// equal ones, and the pattern's own storage.
TEST(SearchAny, MatchHoldsTheFirstGivenOfEqualPatterns) {
  const Rendered r = run({"b", "ab", "ab", "abc"}, {"xa", "b", "ab", "c"});
  EXPECT_EQ(r.text, "x<ab><abc>");
  EXPECT_EQ(r.patterns, (std::vector<std::size_t>{1, 3}));
}

// Random pattern sets over small alphabets, where occurrences overlap, start
// together and cross chunk borders all the time; each text whole, a byte per
// chunk and cut at random.
TEST(SearchAny, AgreesWithTheNaiveSearchOverRandomInputs) {
  std::mt19937_64 rng(20270103);
  for (int round = 0; round < 400; ++round) {
    // The last kind, long patterns over many bytes, is scanned by window
    // skips between the places where an occurrence may start.
    const int kind = round % 4;
    const std::string alphabet = kind == 0   ? "ab"
                                 : kind == 1 ? "abc"
                                 : kind == 2 ? "abcdA"
                                             : "abcdefgA";
    const bool caseless = round % 5 == 4;
    Strings patterns(1 + rng() % (kind == 3 ? 20 : 6));
    for (std::string& p : patterns) {
      p = randomString(alphabet, kind == 3 ? 4 + rng() % 6 : 1 + rng() % 5, rng());
    }
    const std::string text = randomString(alphabet, rng() % 80, rng());
    const Rendered want = reference(text, patterns, caseless);
    std::vector<Chunks> cuttings = randomChunkings(text, 4, rng(), 1 + rng() % 12);
    cuttings.push_back({text});
    Chunks bytes;
    for (char c : text) bytes.emplace_back(1, c);
    cuttings.push_back(bytes);
    for (const Chunks& chunks : cuttings) {
      const Rendered got = run(patterns, chunks, caseless);
      std::string set;
      for (const std::string& p : patterns) set += "'" + p + "' ";
      EXPECT_EQ(got.text, want.text) << set << "over " << describe(chunks);
      if (!caseless) {
        EXPECT_EQ(got.patterns, want.patterns) << set << "over " << describe(chunks);
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// Many patterns, long ones and a text with long near-misses: the settling
// of a match reads far ahead and back over many fallbacks.
TEST(SearchAny, AgreesWithTheNaiveSearchForManyLongPatterns) {
  std::mt19937_64 rng(7);
  for (const char* alphabet : {"ab", "abcdefgh"}) {
    Strings patterns;
    for (int k = 0; k < 300; ++k) {
      patterns.push_back(randomString(alphabet, 4 + rng() % 12, rng()));
    }
    // Pieces of the text itself, so that the larger alphabet matches too,
    // the longest patterns among them.
    std::string text = randomString(alphabet, 20000, 11);
    for (int k = 0; k < 100; ++k) patterns.push_back(text.substr(rng() % 19000, 4 + rng() % 21));
    const Rendered want = reference(text, patterns, false);
    for (const Chunks& chunks : randomChunkings(text, 3, 5, 100)) {
      const Rendered got = run(patterns, chunks);
      ASSERT_EQ(got.text, want.text) << alphabet;
      ASSERT_EQ(got.patterns, want.patterns) << alphabet;
    }
    ASSERT_EQ(run(patterns, {text}).text, want.text) << alphabet;
  }
}

// Every cut of a text into two and three chunks, with patterns long enough
// and starting with enough different bytes for the window skips: an
// occurrence of the longest pattern, or of overlapping ones, cut anywhere.
TEST(SearchAny, AgreesWithTheNaiveSearchWhereverAChunkBorderFalls) {
  const Strings patterns{"abcdefgh", "cdex", "fghij", "hijk", "qrst", "mnop", "zzab"};
  const std::string text = "zzzzqqzzabcdefghijkzzzzmnopzzabcdefgzzzcdexzzqqabcdefghzz";
  for (bool caseless : {false, true}) {
    const Rendered want = reference(text, patterns, caseless);
    for (std::size_t i = 1; i < text.size(); ++i) {
      for (std::size_t j = i; j < text.size(); ++j) {
        const Chunks chunks =
            j == i ? Chunks{text.substr(0, i), text.substr(i)}
                   : Chunks{text.substr(0, i), text.substr(i, j - i), text.substr(j)};
        ASSERT_EQ(run(patterns, chunks, caseless).text, want.text) << describe(chunks);
      }
    }
  }
}

// ASCII letters fold; other bytes, the high ones with them, only match
// themselves. The Match holds the bytes of the input.
TEST(SearchAny, CaseFoldingIsAsciiOnlyAndKeepsTheInputBytes) {
  struct Fold {
    Strings patterns;
    Chunks chunks;
    std::string want;
  };
  for (const Fold& f : std::vector<Fold>{
           {{"Ab"}, {"xaBy"}, "x<aB>y"},
           {{"ab"}, {"xA", "By"}, "x<AB>y"},
           {{"[", "@"}, {"{`"}, "{`"},  // the neighbours of the letters do not fold
           {{"\xe9"}, {"\xc9\xe9"}, "\xc9<\xe9>"},
           {{"abc", "B"}, {"AB", "D"}, "A<B>D"},
       }) {
    EXPECT_EQ(run(f.patterns, f.chunks, true).text, f.want) << describe(f.chunks);
  }
}

// firstEnd over whole buffers: -1 exactly when no pattern occurs from
// `from` on, and otherwise the end of an occurrence before whose start no
// other one ends. Sets of long patterns over many bytes (scanned by window
// skips), of few starting bytes (scanned for those, short or long patterns)
// and with short patterns (stepped byte by byte), with and without case
// folding.
TEST(PatternSet, FirstEndFindsAnOccurrenceInTheFirstLineThatHasOne) {
  struct Kind {
    const char* alphabet;
    std::size_t shortest;
  };
  std::mt19937_64 rng(99);
  for (const Kind& kind : {Kind{"abcdefghAB", 4}, Kind{"abcdefgh", 6}, Kind{"abAB", 3},
                           Kind{"abAB", 8}, Kind{"abcdefghAB", 1}}) {
    for (int round = 0; round < 300; ++round) {
      const bool caseless = round % 2 == 1;
      Strings patterns(1 + rng() % 40);
      for (std::string& p : patterns) {
        p = randomString(kind.alphabet, kind.shortest + rng() % 5, rng());
      }
      const std::string text = randomString(kind.alphabet, rng() % 300, rng());
      const std::size_t from = text.empty() ? 0 : rng() % (text.size() + 1);
      const PatternSet set(byteStrings(patterns), caseless);
      const std::int64_t got = set.firstEnd(text.data(), static_cast<std::int64_t>(text.size()),
                                            static_cast<std::int64_t>(from));
      // Every occurrence from `from` on, as (start, end), overlapping ones too.
      std::vector<std::pair<std::size_t, std::size_t>> all;
      for (std::size_t at = from; at < text.size(); ++at) {
        for (const std::string& p : patterns) {
          const std::string here = text.substr(at, p.size());
          if (!naiveMatchesAny(here, {p}, caseless).empty()) all.emplace_back(at, at + p.size());
        }
      }
      std::size_t firstEnd = text.size() + 1;
      for (const auto& [start, end] : all) firstEnd = std::min(firstEnd, end);
      const std::string where = "text " + text + " from " + std::to_string(from);
      if (all.empty()) {
        ASSERT_EQ(got, -1) << where;
        continue;
      }
      ASSERT_NE(got, -1) << where;
      const auto end = static_cast<std::size_t>(got);
      bool valid = false;
      for (const auto& [start, e] : all) valid = valid || (e == end && firstEnd > start);
      ASSERT_TRUE(valid) << where << " gave " << got;
    }
  }
}

TEST(SearchAny, AnEmptyPatternIsRefusedBeforeAnythingIsRead) {
  FaultySource<ByteString> source({ByteString("abc")});
  EXPECT_THROW(searchAny(byteStrings({"a", ""}), source.stream()), std::invalid_argument);
  EXPECT_EQ(source.reads(), 0);
}

// Nothing is read before the first read of the result, and a match that can
// not grow is given without waiting for more input: the read after the one
// that holds it would fail.
TEST(SearchAny, ReadsNoFurtherThanTheValueItGives) {
  FaultySource<ByteString> source({ByteString("xxab"), ByteString("ab")});
  source.failOnRead(3);
  InputStream<MatchInfo> s = searchAny(byteStrings({"ab", "b"}), source.stream());
  EXPECT_EQ(source.reads(), 0);
  EXPECT_EQ(*s._read(), MatchInfo(Pellam::NoMatch{ByteString("xx")}));
  EXPECT_EQ(*s._read(), MatchInfo(Pellam::Match{ByteString("ab")}));
  EXPECT_EQ(source.reads(), 1);
  EXPECT_EQ(*s._read(), MatchInfo(Pellam::Match{ByteString("ab")}));
  EXPECT_EQ(source.reads(), 2);
  EXPECT_THROW(s._read(), InjectedFault);
  EXPECT_FALSE(s._read());
}

// A read of the input that throws, wherever the search stands (scanning,
// settling a match far ahead), loses and repeats nothing: reading on after
// each fault gives what a fault-free run gives.
TEST(SearchAny, ReadingOnAfterAFailingInputLosesNothing) {
  const Strings patterns{"abcabd", "bcab", "cabx", "x"};
  const std::string text = "abcabcabxqabcabdbcabzzcab";
  const Rendered want = reference(text, patterns, false);
  for (int failing = 1; failing <= static_cast<int>(text.size()) + 2; ++failing) {
    std::vector<ByteString> chunks;
    for (char c : text) chunks.emplace_back(std::string(1, c));
    FaultySource<ByteString> source(chunks);
    source.failOnRead(failing).failOnRead(failing + 1).failOnRead(failing + 3);
    const std::vector<ByteString> given = byteStrings(patterns);
    InputStream<MatchInfo> s = searchAny(given, source.stream());
    EXPECT_EQ(render(drainRetrying(s), given, false).text, want.text) << "failing at " << failing;
  }
}

}  // namespace
