// pellam grep -F with several patterns (-e, -f, a PATTERN with line feeds),
// -i, -q and -a against GNU grep in the C locale: the same lines, counts and
// exit statuses, with patterns that meet at chunk borders (files are read
// 32752 bytes at a time), inside long lines, inside one another, and pattern
// lists with an empty line or none at all.
#include "ToolRunner.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using PellamToolTest::Outcome;
using PellamToolTest::Scratch;

constexpr std::size_t kChunk = 32752;

std::uint64_t nextRandom(std::uint64_t& seed) {
  seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
  return seed >> 33;
}

// Lines of words over a small alphabet of both cases (so that words recur
// and fold onto each other), with a few high and control bytes.
std::string wordText(std::size_t bytes, std::uint64_t seed) {
  std::string s;
  while (s.size() < bytes) {
    const std::size_t words = nextRandom(seed) % 12;
    for (std::size_t w = 0; w < words; ++w) {
      const std::size_t len = 1 + nextRandom(seed) % 7;
      for (std::size_t i = 0; i < len; ++i) {
        const std::uint64_t r = nextRandom(seed) % 40;
        s += r == 0   ? static_cast<char>(0xC9)
             : r == 1 ? '\t'
             : r < 8  ? static_cast<char>('A' + r % 6)
                      : static_cast<char>('a' + r % 6);
      }
      s += ' ';
    }
    s += '\n';
  }
  return s;
}

// Words of the text, one per line: most occur in it, some only folded.
std::string wordsOf(const std::string& text, std::size_t count, std::uint64_t seed) {
  std::string list;
  for (std::size_t k = 0; k < count; ++k) {
    std::size_t at = nextRandom(seed) % (text.size() - 10);
    while (at < text.size() && (text[at] == ' ' || text[at] == '\n')) ++at;
    std::size_t end = at;
    while (end < text.size() && end - at < 6 && text[end] != ' ' && text[end] != '\n') ++end;
    if (end == at) continue;
    list += text.substr(at, end - at) + '\n';
  }
  return list;
}

// A line longer than two chunks with "Marker" cut by both borders, and short
// lines with "needle" ending at, starting at and straddling the next border.
std::string bordersText() {
  std::string s(kChunk * 2 + 500, 'x');
  s.replace(kChunk - 3, 6, "Marker");
  s.replace(kChunk * 2 - 2, 6, "Marker");
  s += '\n';
  while (s.size() < kChunk * 3 - 40) s += "short line\n";
  std::size_t border = kChunk * 3;
  for (int d : {-6, -2, 0}) {  // needle ends at, straddles, starts at the border
    const std::size_t at = border + static_cast<std::size_t>(d);
    s += std::string(at - s.size() - 3, 'y') + '\n';
    s += "..needle..\n";
    s += std::string(kChunk - 20, 'z') + '\n';
    border += kChunk;
  }
  return s;
}

class GrepPatterns : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string words = wordText(kChunk * 3 + 1000, 5);
    scratch_.file("words", words);
    scratch_.file("borders", bordersText());
    scratch_.file("many", wordsOf(words, 400, 9));
    scratch_.file("few", "abc\nFed\ncab\n");
    scratch_.file("nested", "abcd\nbc\nb\nab\nabcd\n");
    scratch_.file("with_empty", "zzzzzz\n\nqq\n");
    scratch_.file("no_newline", "Marker\nneedle");
    scratch_.file("none", "");
    scratch_.file("one_empty_line", "\n");
  }
  void expectSame(const std::string& ours, const std::string& theirs) {
    Outcome a = scratch_.run(ours, 120);
    Outcome b = scratch_.run(theirs, 120);
    EXPECT_EQ(a.out, b.out) << ours << " vs " << theirs;
    EXPECT_EQ(a.status, b.status) << ours << " vs " << theirs << "\n" << a.err;
    EXPECT_EQ(a.err, "") << ours;
  }
  Scratch scratch_;
};

TEST_F(GrepPatterns, AgreeWithGnuGrep) {
  for (const char* args :
       {"-f many words", "-c -f many words", "-v -f many words", "-c -v -f many words",
        "-i -f many words", "-c -i -v -f many words", "-f few words", "-i -f few words",
        "-f nested words", "-c -f nested -e Fa words", "-e abc -e Fed -e cab words",
        "-c -i -e ABC -e fed words", "-i abc words", "-c -i ABC words", "-c -i fab words",
        "-f with_empty words", "-c -v -f with_empty words", "-f none words", "-v -f none words",
        "-f one_empty_line words", "-c -f none -e abc words", "-f few -f nested words",
        "\"$(printf 'abc\\nFed')\" words", "-a -e abc words",
        // Borders: a match cut by the chunk border, in a long line or short ones.
        "-e Marker -e needle borders", "-c -e Marker -e needle borders",
        "-v -e Marker -e needle borders", "-c -v -e Marker -e zz borders",
        "-i -e marker -e NEEDLE borders", "-c -i marker borders", "-i needle borders",
        "-e arker -e Mark borders", "-i -e ARKER -e edl no_newline", "-c -e e -e x borders",
        // Several files, and standard input among them.
        "-c -f few words borders", "-i -e abc -e needle words borders",
        "-i -e abc - words < borders"}) {
    expectSame(std::string("$PELLAM grep -F ") + args, std::string("grep -a -F ") + args);
  }
}

// -q: 0 at the first selected line (even after a failed input: nothing
// after it is read, so an error there is never seen), 1 when none, 2 when an
// input failed and none was selected; nothing is printed but errors.
TEST_F(GrepPatterns, QuietHasGrepsStatuses) {
  for (const char* args :
       {"-q abc words", "-q zzzzzz words", "-q -v -e '' words", "-q -c abc words",
        "-q -e zzzzzz -e bca words", "-q -i ABC missing words", "-q abc words missing",
        "-q zzzzzz words missing", "-q -v zzzzzz missing"}) {
    Outcome ours = scratch_.run(std::string("$PELLAM grep -F ") + args, 60);
    Outcome theirs = scratch_.run(std::string("grep -a -F ") + args, 60);
    EXPECT_EQ(ours.out, "") << args;
    EXPECT_EQ(ours.status, theirs.status) << args << "\n" << ours.err;
    EXPECT_EQ(ours.err.empty(), theirs.err.empty()) << args << "\n" << ours.err;
  }
  // A selected line stops the run: the rest of an endless input is not read.
  Outcome r = scratch_.run("yes abc | $PELLAM grep -F -q b", 30);
  EXPECT_EQ(r.status, 0);
}

// No patterns select no line, so the count is 0 (GNU grep 3.8 prints no
// count at all here, which is why this case is not compared with it).
TEST_F(GrepPatterns, NoPatternsCountZero) {
  Outcome r = scratch_.run("$PELLAM grep -F -c -f none words borders", 30);
  EXPECT_EQ(r.out, "words:0\nborders:0\n");
  EXPECT_EQ(r.status, 1);
}

TEST_F(GrepPatterns, AMissingPatternFileIsAnError) {
  Outcome r = scratch_.run("$PELLAM grep -F -f absent words", 30);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "pellam: absent: No such file or directory\n");
  // With -e or -f the first argument is a file, not a pattern.
  r = scratch_.run("$PELLAM grep -F -e abc absent", 30);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "pellam: absent: No such file or directory\n");
}

}  // namespace
