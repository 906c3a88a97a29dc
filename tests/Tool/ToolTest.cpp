// The pellam tool as a user runs it: over real files and pipes, against the
// Unix tools it stands in for.
#include "ToolRunner.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using PellamToolTest::Outcome;
using PellamToolTest::Scratch;

struct Sample {
  const char* name;
  std::string content;
  bool textual;  // text without control bytes (valid UTF-8)
};

// Three rounds of all 256 byte values, 768 bytes in all, with NUL, invalid UTF-8 and three line
// feeds among them.
std::string allBytes() {
  std::string s;
  for (int round = 0; round < 3; ++round) {
    for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
  }
  return s;
}

// Lines whose number is a multiple of 7 lack the needle: 2858 of the 20000, which leaves 17142 for
// grep to select and gives -v something to print too.
std::string manyLines() {
  std::string s;
  for (int i = 0; i < 20000; ++i) s += "line " + std::to_string(i) + (i % 7 ? " needle\n" : "\n");
  return s;
}

// Each sample runs through every ToolVersusUnix test, so a new one must suit them all. Its textual
// flag decides whether the plain word counts and the UTF-8 checks apply.
std::vector<Sample> samples() {
  return {
      {"empty", "", true},
      {"no_final_newline", "alpha beta\ngamma needle", true},
      {"crlf", "one\r\ntwo needle\r\n\r\nthree\r\n", true},
      {"only_newlines", "\n\n\n", true},
      {"binary", allBytes(), false},
      {"huge_line", std::string(300000, 'x') + "needle" + std::string(100000, 'y') + "\nshort\n",
       true},
      {"many_lines", manyLines(), true},
  };
}

// Compares the tool with a reference command by output and exit status. For a pipeline the status
// is that of its last command, so a failure earlier in it shows only through the output or
// standard error.
class ToolVersusUnix : public ::testing::TestWithParam<Sample> {
 protected:
  // Both commands are given the sample as the file "in".
  void expectSame(const std::string& ours, const std::string& theirs) {
    std::string in = scratch_.file("in", GetParam().content);
    Outcome a = scratch_.run(ours);
    Outcome b = scratch_.run(theirs);
    EXPECT_EQ(a.out, b.out) << ours << " vs " << theirs;
    EXPECT_EQ(a.status, b.status) << ours << " vs " << theirs << "\n" << a.err;
    // Only the tool's standard error has to be empty; the reference's is not looked at.
    EXPECT_EQ(a.err, "") << ours;
  }
  Scratch scratch_;
};

TEST_P(ToolVersusUnix, Cat) {
  expectSame("$PELLAM cat in", "cat in");
  // Standard input, named by the dash, is the same file opened separately, so the sample must come
  // out three times.
  expectSame("$PELLAM cat in - in < in", "cat in - in < in");
  expectSame("cat in | $PELLAM cat", "cat in");
}

TEST_P(ToolVersusUnix, Head) {
  // The limits run from nothing to more than any sample holds: the largest is about 400000 bytes
  // and the longest has 20000 lines.
  for (const char* args : {"-c 0", "-c 5", "-c 1000000", "-n 0", "-n 1", "-n 2", "-n 100000"}) {
    expectSame(std::string("$PELLAM head ") + args + " in", std::string("head ") + args + " in");
  }
  expectSame("$PELLAM head -n 1 in in", "head -n 1 in in");
  expectSame("cat in | $PELLAM head -c 3", "head -c 3 in");
}

TEST_P(ToolVersusUnix, Wc) {
  expectSame("$PELLAM wc -l in", "wc -l in");
  expectSame("$PELLAM wc -c in", "wc -c in");
  expectSame("$PELLAM wc -l < in", "wc -l < in");
  expectSame("cat in | $PELLAM wc -lc", "cat in | wc -lc");
  expectSame("$PELLAM wc -l in in", "wc -l in in");
  expectSame("$PELLAM wc in", "wc in");
  expectSame("$PELLAM wc -w in", "wc -w in");
  expectSame("cat in | $PELLAM wc", "cat in | wc");
}

TEST_P(ToolVersusUnix, Grep) {
  for (const char* args :
       {"-F needle", "-F -c needle", "-F -v needle", "-F -c -v needle", "-F -c absent", "-F e"}) {
    // Without -a, grep would report a match in the binary sample with a notice instead of the
    // lines.
    expectSame(std::string("$PELLAM grep ") + args + " in", std::string("grep -a ") + args + " in");
  }
  expectSame("$PELLAM grep -F -c needle in in", "grep -a -F -c needle in in");
}

// Compressed bytes may differ between compressors, so only the decompressed result is compared.
TEST_P(ToolVersusUnix, GzipRoundTripsWithTheRealTool) {
  expectSame("$PELLAM gzip in | gzip -dc", "cat in");
  expectSame("$PELLAM gzip -1 in | gzip -dc", "cat in");
  expectSame("gzip -c in | $PELLAM gunzip", "cat in");
  // Two gzip members back to back are one valid file, and gunzip must read on after the first.
  expectSame("(gzip -c in; gzip -9c in) | $PELLAM gunzip", "cat in in");
  // The gzip command does not read the zlib format, so the tool checks itself here.
  expectSame("$PELLAM gzip --zlib in | $PELLAM gunzip --zlib", "cat in");
  expectSame("$PELLAM gzip in in | gzip -dc", "cat in in");
}

TEST_P(ToolVersusUnix, Utf8RepairLeavesValidTextAlone) {
  if (!GetParam().textual) GTEST_SKIP() << "not UTF-8";
  expectSame("$PELLAM utf8 --check in", "true");
  expectSame("$PELLAM utf8 --repair in", "cat in");
}

INSTANTIATE_TEST_SUITE_P(Samples, ToolVersusUnix, ::testing::ValuesIn(samples()),
                         [](const auto& info) { return std::string(info.param.name); });

// Errors a user meets: the message, the status, and that good output before
// the failure is kept.
struct ErrorCase {
  // An empty stderrHas matches any text, and a null stdoutIs leaves standard output unchecked.
  const char* name;
  const char* command;
  int status;
  const char* stderrHas;
  const char* stdoutIs;
};

class ToolErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ToolErrors, MessageAndStatus) {
  Scratch scratch;
  scratch.file("good", "good\n");
  scratch.file("bad.gz", "this is not gzip data at all");
  // The byte C3 opens a two-byte sequence but 28 cannot continue it, so the fault lies at offset
  // 3, just after "ok ".
  scratch.file("bad.txt", "ok \xC3\x28 rest");
  std::string gz = scratch.path("good.gz");
  // These commands do not go through Scratch::run and so start in the test's own directory; they
  // need full paths.
  ASSERT_EQ(std::system(("printf 'hello\\n' | gzip -c > '" + gz + "'").c_str()), 0);
  // The gzip header takes 10 bytes here, so 12 bytes end inside the compressed data.
  ASSERT_EQ(std::system(("head -c 12 '" + gz + "' > '" + scratch.path("cut.gz") + "'").c_str()), 0);
  ::mkdir(scratch.path("dir").c_str(), 0700);
  Outcome r = scratch.run(GetParam().command);
  EXPECT_EQ(r.status, GetParam().status) << r.err;
  EXPECT_NE(r.err.find(GetParam().stderrHas), std::string::npos) << r.err;
  if (GetParam().stdoutIs) {
    EXPECT_EQ(r.out, GetParam().stdoutIs);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolErrors,
    ::testing::Values(
        ErrorCase{"missing_file", "$PELLAM cat nope good", 1,
                  "pellam: nope: No such file or directory", "good\n"},
        ErrorCase{"directory", "$PELLAM cat dir", 1, "pellam: dir: Is a directory", ""},
        ErrorCase{"not_gzip", "$PELLAM gunzip bad.gz", 1, "pellam: bad.gz: ", ""},
        ErrorCase{"truncated_gzip", "$PELLAM gunzip cut.gz", 1, "pellam: cut.gz: ", nullptr},
        ErrorCase{"bad_utf8", "$PELLAM utf8 --check bad.txt", 1, "invalid UTF-8 at byte offset 3",
                  ""},
        ErrorCase{"unknown_subcommand", "$PELLAM frobnicate", 2,
                  "'frobnicate' is not a pellam command", ""},
        ErrorCase{"grep_without_F", "$PELLAM grep x good", 2, "-F", ""},
        ErrorCase{"merge_failure_status", "$PELLAM merge -- sh -c 'echo a; exit 3' ';' echo b", 3,
                  "", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Tool, ClosedStandardOutputEndsQuietly) {
  Scratch scratch;
  scratch.file("big", std::string(4 << 20, 'z') + "\n");
  // The 12 MiB are far more than a pipe holds, so cat is still writing when head leaves after one
  // byte. The status goes to a file because the pipeline itself reports head's.
  Outcome r = scratch.run("{ $PELLAM cat big big big; echo $? > status; } | head -c 1");
  EXPECT_EQ(r.out, "z");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(PellamToolTest::slurp(scratch.path("status")), "0\n");
}

TEST(Tool, HeadStopsReadingAnEndlessInput) {
  Scratch scratch;
  // A tool that waited for the end of its input would hit the time bound and give status 124.
  Outcome r = scratch.run("yes | $PELLAM head -n 2");
  EXPECT_EQ(r.out, "y\ny\n");
  EXPECT_EQ(r.status, 0);
}

TEST(Tool, RepairReplacesEachIllFormedSubpart) {
  Scratch scratch;
  scratch.file("mixed", "a\xC3\x28z\xF0\x9F\x98\xFFq");
  Outcome r = scratch.run("$PELLAM utf8 --repair mixed");
  // C3 gives one replacement and the following 28 stays as "(". F0 9F 98 is one cut-off sequence
  // and gives one more, and FF gives its own: three in all.
  EXPECT_EQ(r.out, "a\xEF\xBF\xBD(z\xEF\xBF\xBD\xEF\xBF\xBDq");
  EXPECT_EQ(r.status, 0);
}

TEST(Tool, MergeInterleavesWholeLinesOfEveryCommand) {
  Scratch scratch;
  // The two ranges do not overlap, so 6000 distinct lines mean that none was lost.
  Outcome r = scratch.run("$PELLAM merge -- seq 1 3000 ';' seq 5001 8000 | sort -n | uniq | wc -l");
  EXPECT_EQ(r.out, "6000\n");
  Outcome lines = scratch.run("$PELLAM merge -- seq 1 3000 ';' seq 5001 8000");
  EXPECT_EQ(lines.status, 0);
  // Each output line is a whole line of one command.
  std::size_t start = 0, bad = 0;
  while (start < lines.out.size()) {
    std::size_t end = lines.out.find('\n', start);
    long v = std::stol(lines.out.substr(start, end - start));
    // Two lines run together, such as 12 and 5001 read as 125001, fall outside both ranges and
    // count as bad.
    if (!((v >= 1 && v <= 3000) || (v >= 5001 && v <= 8000))) ++bad;
    start = end + 1;
  }
  EXPECT_EQ(bad, 0u);
}

TEST(Tool, HelpForEverySubcommand) {
  Scratch scratch;
  for (const char* sub : {"", "cat", "head", "wc", "grep", "gzip", "gunzip", "utf8", "merge",
                          "gzindex", "showcase"}) {
    Outcome r = scratch.run(std::string("$PELLAM ") + sub + " --help");
    EXPECT_EQ(r.status, 0) << sub;
    EXPECT_NE(r.out.find("Usage"), std::string::npos) << sub << r.out;
    if (std::string(sub) != "merge") {  // merge documents itself in its own file
      EXPECT_NE(r.out.find("Exit status:"), std::string::npos) << sub << r.out;
    }
  }
}

}  // namespace
