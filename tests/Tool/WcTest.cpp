// pellam wc against LC_ALL=C wc on random bytes, UTF-8 text and words that
// cross the tool's read chunks, and in constant memory on one huge word.
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>

#include "ToolRunner.hpp"

namespace {

using PellamToolTest::Outcome;
using PellamToolTest::Scratch;

// wc counts a word only if it holds a printable byte; here every byte but
// tab, LF, VT, FF, CR and space belongs to a word. Mapping every other byte
// to 'x' makes wc count exactly those words; lines and bytes are unchanged.
constexpr const char* kReference = "tr -c '\\11-\\15 ' x < f | wc";

std::string randomBytes(std::size_t n, unsigned seed, int separatorsInSixteen) {
  std::mt19937 rng(seed);
  const char separators[] = {'\t', '\n', '\v', '\f', '\r', ' '};
  std::string s(n, '\0');
  for (char& c : s) {
    c = static_cast<int>(rng() % 16) < separatorsInSixteen ? separators[rng() % 6]
                                                           : static_cast<char>(rng() % 256);
  }
  return s;
}

std::string utf8Text(std::size_t n) {
  const char* words[] = {
      "хорошо", "Россия", "naïve", "日本語", "word", "\xC2\xA0", "a\xE2\x80\x83\x62", "."};
  const char* gaps[] = {" ", "\n", "  ", "\t", "\r\n"};
  std::mt19937 rng(7);
  std::string s;
  while (s.size() < n) {
    s += words[rng() % std::size(words)];
    s += gaps[rng() % std::size(gaps)];
  }
  return s;
}

struct WcCase {
  const char* name;
  std::string content;
};

class WcVersusCoreutils : public ::testing::TestWithParam<WcCase> {};

TEST_P(WcVersusCoreutils, SameCounts) {
  Scratch scratch;
  scratch.file("f", GetParam().content);
  std::string reference = scratch.run(kReference).out;
  ASSERT_FALSE(reference.empty());
  Outcome r = scratch.run("cat f | $PELLAM wc");  // both read a pipe: the same layout
  EXPECT_EQ(r.out, reference);
  EXPECT_EQ(r.status, 0);
  // Lines and bytes straight against wc, and the words alone.
  EXPECT_EQ(scratch.run("$PELLAM wc -lc f").out, scratch.run("wc -lc f").out);
  EXPECT_EQ(scratch.run("$PELLAM wc -w < f").out,
            scratch.run("tr -c '\\11-\\15 ' x < f | wc -w").out);
}

std::string chunkBoundaryWords() {
  // The tool reads 32752-byte chunks: words and separator runs that end, start
  // and straddle the boundaries.
  std::string s(32751, 'a');
  s += " ";                      // a separator as the chunk's last byte
  s += std::string(32752, 'b');  // a word that fills a chunk
  s += std::string(100000, 'c') + "\n\n";
  s += std::string(32750, ' ') + "d";
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, WcVersusCoreutils,
    ::testing::Values(WcCase{"empty", ""}, WcCase{"one_separator", " "}, WcCase{"one_byte", "\x80"},
                      WcCase{"russian", "хорошо Россия\n"}, WcCase{"no_final_newline", "a b\nc"},
                      WcCase{"every_byte",
                             [] {
                               std::string s;
                               for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
                               return s + s;
                             }()},
                      WcCase{"random_dense", randomBytes(300000, 1, 0)},
                      WcCase{"random_sparse_words", randomBytes(300001, 2, 8)},
                      WcCase{"random_mostly_separators", randomBytes(99999, 3, 15)},
                      WcCase{"utf8_text", utf8Text(400000)},
                      WcCase{"chunk_boundaries", chunkBoundaryWords()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Wc, RussianIsTwoWords) {
  Scratch scratch;
  EXPECT_EQ(scratch.run("printf 'хорошо Россия\\n' | $PELLAM wc -w").out, "2\n");
}

// One word of 1 GiB: counted without holding it. GNU time reports the peak
// resident set in KiB; 200 MiB is far below the word and far above the
// tool's own needs (the sanitizers' included).
TEST(Wc, HugeWordInConstantMemory) {
  if (::access("/usr/bin/time", X_OK) != 0) GTEST_SKIP() << "needs GNU time (Debian package time)";
  Scratch scratch;
  Outcome r =
      scratch.run("head -c 1073741824 /dev/zero | /usr/bin/time -f '%M' -o rss $PELLAM wc", 280);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "      0       1 1073741824\n");
  long rssKiB = std::stol(PellamToolTest::slurp(scratch.path("rss")));
  EXPECT_LT(rssKiB, 200 * 1024);
}

}  // namespace
