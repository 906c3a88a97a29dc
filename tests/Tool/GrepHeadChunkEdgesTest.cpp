// pellam grep -F and head -n against GNU grep -a and head where their chunk
// handling could go wrong: a match or a line feed on either side of a chunk
// border (files are read 32752 bytes at a time; a pipe written in pieces
// gives pieces), lines longer than a chunk, a last line without a line feed,
// the empty pattern, frequent matches, several files, and what head leaves
// in the standard input for the next reader.
#include "ToolRunner.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using PellamToolTest::Outcome;
using PellamToolTest::Scratch;

constexpr std::size_t kChunk = 32752;

// Reproducible lines of 0..150 bytes (letters, blanks, a few control and
// high bytes), with "needle" in about one line of five.
std::string mixedText(std::size_t bytes, std::uint64_t seed) {
  std::string s;
  auto next = [&seed] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return seed >> 33;
  };
  while (s.size() < bytes) {
    std::string line;
    const std::size_t len = next() % 151;
    for (std::size_t i = 0; i < len; ++i) {
      const std::uint64_t r = next() % 64;
      line += r == 0   ? '\r'
              : r == 1 ? static_cast<char>(0xE9)
              : r < 10 ? ' '
                       : static_cast<char>('a' + r % 26);
    }
    if (len >= 6 && next() % 5 == 0) line.replace(next() % (len - 5), 6, "needle");
    s += line + '\n';
  }
  return s;
}

// A text whose byte `at` starts the pattern "needle", with line feeds near it.
std::string needleAt(std::size_t at, bool lineFeedBefore) {
  std::string s(kChunk * 2 + 100, 'x');
  for (std::size_t i = 50; i < s.size(); i += 97) s[i] = '\n';
  s.replace(at, 6, "needle");
  s[at + 6] = 'y';
  s[at + 7] = '\n';
  if (lineFeedBefore) s[at - 1] = '\n';
  return s;
}

struct Text {
  std::string name;
  std::string content;
};

std::vector<Text> texts() {
  std::vector<Text> t;
  // The pattern ends at the border, is cut after 1, 3 or 5 bytes, starts
  // at it or just after it.
  for (int d : {-6, -5, -3, -1, 0, 1}) {
    const std::size_t at = kChunk + static_cast<std::size_t>(static_cast<long>(d));
    t.push_back({"needle_at_border" + std::to_string(d), needleAt(at, false)});
    t.push_back({"line_starts_at_border" + std::to_string(d), needleAt(at, true)});
  }
  t.push_back({"mixed", mixedText(300000, 7)});
  t.push_back({"mixed_no_final_newline", mixedText(200000, 9) + "tail with needle"});
  t.push_back({"unmatched_last_line", mixedText(100000, 11) + "tail without it"});
  t.push_back({"line_of_three_chunks",
               std::string(kChunk * 3, 'a') + "needle\nnext\n" + std::string(kChunk, 'b')});
  t.push_back({"needle_after_long_line", std::string(kChunk * 2 + 3, 'c') + "\nneedle"});
  t.push_back({"only_line_feeds", std::string(kChunk + 10, '\n')});
  t.push_back({"only_a", std::string(kChunk * 2 + 17, 'a')});
  t.push_back({"a_lines", [] {
                 std::string s;
                 for (int i = 0; i < 40000; ++i) s += i % 3 ? "a\n" : "ba a\n";
                 return s;
               }()});
  t.push_back({"empty", ""});
  return t;
}

class ChunkEdges : public ::testing::TestWithParam<Text> {
 protected:
  void expectSame(const std::string& ours, const std::string& theirs) {
    scratch_.file("in", GetParam().content);
    scratch_.file("other", "needle first\nsecond\n\nlast needle");
    Outcome a = scratch_.run(ours, 60);
    Outcome b = scratch_.run(theirs, 60);
    EXPECT_EQ(a.out, b.out) << ours << " vs " << theirs;
    EXPECT_EQ(a.status, b.status) << ours << " vs " << theirs << "\n" << a.err;
    EXPECT_EQ(a.err, "") << ours;
  }
  Scratch scratch_;
};

TEST_P(ChunkEdges, GrepAgreesWithGnuGrep) {
  for (const char* args :
       {"-F needle", "-F -v needle", "-F -c needle", "-F -c -v needle", "-F a", "-F -c a",
        "-F -v a", "-F -c ' '", "-F ''", "-F -c ''", "-F -v ''", "-F ea",
        "-F -c aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "-F -v x", "-F -c -v x",
        "-F \"$(printf 'needle\\nzz')\"", "-F -c -v \"$(printf 'needle\\nzz')\""}) {
    expectSame(std::string("$PELLAM grep ") + args + " in", std::string("grep -a ") + args + " in");
  }
  expectSame("$PELLAM grep -F needle in other", "grep -a -F needle in other");
  expectSame("$PELLAM grep -F -v needle other in", "grep -a -F -v needle other in");
  expectSame("$PELLAM grep -F -c -v needle in other", "grep -a -F -c -v needle in other");
  expectSame("cat in | $PELLAM grep -F needle - other", "cat in | grep -a -F needle - other");
}

TEST_P(ChunkEdges, HeadAgreesWithGnuHead) {
  for (const char* args : {"-n 0", "-n 1", "-n 7", "-n 336", "-n 337", "-n 5000", "-n 100000"}) {
    expectSame(std::string("$PELLAM head ") + args + " in", std::string("head ") + args + " in");
    expectSame(std::string("cat in | $PELLAM head ") + args, std::string("head ") + args + " in");
  }
  // The rest of the chunk stays in the standard input: a second '-' goes on
  // from the line after, as head does on a file it can seek back in.
  expectSame("$PELLAM head -n 3 - - < in", "head -n 3 - - < in");
}

INSTANTIATE_TEST_SUITE_P(Texts, ChunkEdges, ::testing::ValuesIn(texts()),
                         [](const ::testing::TestParamInfo<Text>& info) {
                           std::string name;
                           for (char c : info.param.name) name += c == '-' ? 'm' : c;
                           return name;
                         });

// A pipe written in pieces gives the tool those pieces as chunks: the
// pattern and the lines are cut between writes.
TEST(GrepOverPieces, MatchesAndLinesCutBetweenWrites) {
  Scratch scratch;
  const std::string writer =
      "{ printf 'one nee'; sleep 0.2; printf 'dle\\ntwo ne'; sleep 0.2; printf 'e'; sleep 0.2; "
      "printf 'dle\\nthree\\nfour needl'; sleep 0.2; printf 'e'; }";
  for (const char* args : {"-F needle", "-F -v needle", "-F -c needle", "-F -c -v needle"}) {
    Outcome ours = scratch.run(writer + " | $PELLAM grep " + args, 30);
    Outcome theirs = scratch.run(writer + " | grep -a " + args, 30);
    EXPECT_EQ(ours.out, theirs.out) << args;
    EXPECT_EQ(ours.status, theirs.status) << args;
  }
}

// Every line contains the empty pattern, so -v selects none: the count is
// 0 (GNU grep 3.8 prints no count at all here, which is why this case is
// not compared with it).
TEST(GrepEmptyPattern, InvertedCountIsZero) {
  Scratch scratch;
  scratch.file("in", "one\n\nthree");
  Outcome r = scratch.run("$PELLAM grep -F -c -v '' in", 30);
  EXPECT_EQ(r.out, "0\n");
  EXPECT_EQ(r.status, 1);
  r = scratch.run("$PELLAM grep -F -c '' in", 30);
  EXPECT_EQ(r.out, "3\n");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
