// search over long inputs: buffers of many kilobytes with no match (where
// the scan walks long skip runs) and with matches far apart, against a plain
// left-to-right search, over chunkings like those a handle gives.
#include <pellam/pellam.hpp>

#include <gtest/gtest.h>

#include "support/ReferenceSearch.hpp"

#include <random>
#include <string>
#include <variant>
#include <vector>

namespace {

using Pellam::ByteString;

struct Case {
  const char* name;
  int alphabet;            // letters 'a'.. used by the text
  std::size_t length;      // of the text
  std::size_t pattern;     // length of the pattern
  bool patternFromText;    // false: the pattern holds a letter the text never has
  std::size_t plantEvery;  // 0: plant nothing
};

class SearchLongInput : public ::testing::TestWithParam<Case> {};

TEST_P(SearchLongInput, AgreesWithAPlainSearch) {
  const Case& c = GetParam();
  std::mt19937_64 rng(c.length * 31 + c.pattern);
  for (int round = 0; round < 4; ++round) {
    std::string text(c.length, 'a');
    for (char& ch : text) ch = static_cast<char>('a' + rng() % c.alphabet);
    std::string pattern;
    if (c.patternFromText) {
      std::size_t at = rng() % (text.size() - c.pattern);
      pattern = text.substr(at, c.pattern);
    } else {
      pattern.assign(c.pattern, 'a');
      for (char& ch : pattern) ch = static_cast<char>('a' + rng() % c.alphabet);
      pattern[rng() % c.pattern] = 'z';  // never in the text
    }
    for (std::size_t at = c.plantEvery; c.plantEvery && at + pattern.size() < text.size();
         at += c.plantEvery) {
      text.replace(at, pattern.size(), pattern);
    }
    // Chunks as a handle cuts them, or ragged ones.
    std::vector<ByteString> chunks;
    for (std::size_t at = 0; at < text.size();) {
      std::size_t n = round % 2 == 0 ? 32752 : 1 + rng() % 40000;
      chunks.emplace_back(text.substr(at, n));
      at += n;
    }
    std::string joined;
    std::vector<std::size_t> positions;
    auto runs = Pellam::search(ByteString(pattern), Pellam::fromList(chunks));
    while (std::optional<Pellam::MatchInfo> run = Pellam::read(runs)) {
      if (const auto* m = std::get_if<Pellam::Match>(&*run)) {
        positions.push_back(joined.size());
        joined += m->_bytes.view();
      } else {
        const ByteString& bytes = std::get<Pellam::NoMatch>(*run)._bytes;
        ASSERT_FALSE(bytes.empty());
        joined += bytes.view();
      }
    }
    ASSERT_EQ(joined.size(), text.size()) << "round " << round;
    ASSERT_TRUE(joined == text) << "round " << round;
    ASSERT_EQ(positions, PellamTest::naiveMatches(text, pattern)) << "round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SearchLongInput,
                         ::testing::Values(Case{"absent_short_pattern", 26, 300000, 12, false, 0},
                                           Case{"absent_long_pattern", 26, 300000, 300, false, 0},
                                           Case{"absent_small_alphabet", 2, 200000, 40, false, 0},
                                           Case{"rare_matches", 26, 300000, 12, true, 20011},
                                           Case{"frequent_matches", 26, 200000, 12, true, 197},
                                           Case{"binary_alphabet_matches", 2, 100000, 9, true, 0},
                                           Case{"one_byte_pattern", 4, 100000, 1, true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
