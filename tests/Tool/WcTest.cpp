// pellam wc against LC_ALL=C wc on random bytes, UTF-8 text, tables of byte
// strings and words that cross the tool's read chunks, in constant memory
// on one huge word, and wc -c of a regular file without reading it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>

#include "ToolRunner.hpp"

namespace {

using PellamToolTest::Outcome;
using PellamToolTest::Scratch;

// The reference: wc in the C locale (the runner sets LC_ALL=C), whose words
// hold at least one printable byte.
constexpr const char* kReference = "cat f | wc";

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
  EXPECT_EQ(scratch.run("$PELLAM wc -w < f").out, scratch.run("wc -w < f").out);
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

// Words as wc counts them in the C locale, byte string by byte string:
// separators end a word, printable bytes make one, and every other byte
// (control bytes, DEL, bytes above 127) is part of no word and ends none.
struct WordsCase {
  const char* name;
  std::string bytes;
  const char* words;  // wc -w's line, as LC_ALL=C wc -w prints it here
};

class WcWords : public ::testing::TestWithParam<WordsCase> {};

TEST_P(WcWords, AsWcInTheCLocale) {
  Scratch scratch;
  scratch.file("f", GetParam().bytes);
  EXPECT_EQ(scratch.run("wc -w < f").out, GetParam().words) << "the reference itself";
  EXPECT_EQ(scratch.run("$PELLAM wc -w < f").out, GetParam().words);
  EXPECT_EQ(scratch.run("cat f | $PELLAM wc -w").out, GetParam().words);
}

std::string repeated(std::size_t n, char c) { return std::string(n, c); }

INSTANTIATE_TEST_SUITE_P(
    ByteStrings, WcWords,
    ::testing::Values(
        WordsCase{"control_byte_alone", "\x01", "0\n"},
        WordsCase{"control_inside_a_word",
                  "a\x01"
                  "b",
                  "1\n"},
        WordsCase{"control_then_space", "a\x01 b", "2\n"},
        WordsCase{"control_before_a_word",
                  "\x01"
                  "a",
                  "1\n"},
        WordsCase{"space_control_word",
                  " \x01"
                  "a",
                  "1\n"},
        WordsCase{"word_space_control", "a \x01", "1\n"},
        WordsCase{"nul_inside_a_word", std::string("x\0y", 3), "1\n"},
        WordsCase{"del_alone", "\x7f", "0\n"},
        WordsCase{"high_byte_inside_a_word",
                  "a\x80"
                  "b",
                  "1\n"},
        WordsCase{"cyrillic_is_no_word", "хорошо Россия\n", "0\n"},
        WordsCase{"cyrillic_between_words", "a хорошо b", "2\n"},
        WordsCase{"tilde_is_printable", " \x7e", "1\n"},
        // Runs of the third kind across the tool's 16-byte blocks and
        // 32752-byte reads: the state before them must carry through.
        WordsCase{"control_block_between_letters", "a" + repeated(40000, '\x01') + "b", "1\n"},
        WordsCase{"control_block_after_space", " " + repeated(40000, '\x80') + "a", "1\n"},
        WordsCase{"control_block_then_space", "a" + repeated(32751, '\x02') + " b", "2\n"},
        WordsCase{"high_bytes_then_word_at_block_ends",
                  [] {
                    std::string s;
                    for (int i = 0; i < 3000; ++i) s += repeated(15 + i % 3, '\xd0') + "x ";
                    return s;
                  }(),
                  "3000\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// One word of 1 GiB: counted without holding it. GNU time reports the peak
// resident set in KiB; 200 MiB is far below the word and far above the
// tool's own needs (the sanitizers' included).
TEST(Wc, HugeWordInConstantMemory) {
  if (::access("/usr/bin/time", X_OK) != 0) GTEST_SKIP() << "needs GNU time (Debian package time)";
  Scratch scratch;
  Outcome r = scratch.run(
      "head -c 1073741824 /dev/zero | tr '\\0' a | /usr/bin/time -f '%M' -o rss $PELLAM wc", 280);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "      0       1 1073741824\n");
  long rssKiB = std::stol(PellamToolTest::slurp(scratch.path("rss")));
  EXPECT_LT(rssKiB, 200 * 1024);
}

// wc -c alone of a regular file is its size, less what has already been
// read of it, as wc takes it: a sparse file of 1 TiB is counted at once
// (reading it would outlast the bound), and the offset is honoured and,
// as wc leaves it, left where it was (or at the end, for a size of whole
// pages, whose last page is read).
TEST(Wc, ByteCountOfARegularFileIsItsSize) {
  Scratch scratch;
  ASSERT_EQ(scratch.run("truncate -s 1099511627777 sparse").status, 0);
  Outcome r = scratch.run("$PELLAM wc -c sparse; $PELLAM wc -c < sparse", 60);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1099511627777 sparse\n1099511627777\n");
  scratch.file("f", "0123456789abcdefghij");
  scratch.file("page", std::string(4096, 'p'));
  scratch.file("page1", std::string(4097, 'q'));
  for (const char* shape :
       {"(head -c 5 >/dev/null; %s wc -c; cat) < f", "(%s wc -c; cat) < f",
        "(head -c 20 >/dev/null; %s wc -c) < f", "%s wc -c f - f < f",
        "(%s wc -c; cat | wc -c) < page", "(head -c 5 >/dev/null; %s wc -c; cat | wc -c) < page1",
        "%s wc -c < /proc/self/stat | awk '{ print ($1 > 0) }'"}) {
    auto with = [&](const std::string& tool) {
      std::string command = shape;
      return command.replace(command.find("%s"), 2, tool);
    };
    EXPECT_EQ(scratch.run(with("$PELLAM")).out, scratch.run(with("")).out) << shape;
  }
}

// Column widths against wc where they change: the width is that of the
// total size of the regular inputs (at least 7 when one is not regular, 1
// for a single count of a single input), so sizes around powers of ten,
// alone and summed into a total, pin it.
TEST(Wc, ColumnWidthsAtPowersOfTen) {
  Scratch scratch;
  for (int size : {9, 10, 99, 100, 999, 1000, 9999, 10000}) {
    std::string content(static_cast<std::size_t>(size), 'x');
    for (std::size_t i = 3; i < content.size(); i += 4) content[i] = i % 8 == 7 ? '\n' : ' ';
    scratch.file("s" + std::to_string(size), content);
  }
  scratch.file("five", "a b\nc");  // 5 bytes: 5 + 5 is a total of exactly 10
  const char* argLists[] = {"s9",           "s10",          "s99",
                            "s100",         "s999",         "s1000",
                            "s9999",        "s10000",       "-c s9",
                            "-lw s10",      "five five",    "-c five five",
                            "s9 five",      "s10 s99",      "s99 five",
                            "-l s999 five", "five - < s9",  "-w s9999 five",
                            "s9 s10 s99",   "-c s100 s999", "five - five < five"};
  for (const char* args : argLists) {
    EXPECT_EQ(scratch.run(std::string("$PELLAM wc ") + args).out,
              scratch.run(std::string("wc ") + args).out)
        << args;
    EXPECT_EQ(scratch.run(std::string("cat s10 | $PELLAM wc ") + args).out,
              scratch.run(std::string("cat s10 | wc ") + args).out)
        << "cat s10 | wc " << args;
  }
}

}  // namespace
