// Corners where the tool used to part from the Unix tools it stands in for:
// what head leaves of a shared standard input, grep's pattern lists, and
// wc's rows and widths around inputs that fail.
#include "ToolRunner.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using PellamToolTest::Outcome;
using PellamToolTest::Scratch;

std::string numberedLines(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "line " + std::to_string(i) + (i % 3 ? " ab\n" : " b\n");
  return s;
}

// Runs both commands and expects the same standard output and status.
void expectSameOutput(const Scratch& scratch, const std::string& ours, const std::string& theirs) {
  Outcome a = scratch.run(ours, 60);
  Outcome b = scratch.run(theirs, 60);
  EXPECT_EQ(a.out, b.out) << ours << "\nvs " << theirs << "\n" << a.err;
  EXPECT_EQ(a.status, b.status) << ours << "\nvs " << theirs << "\n" << a.err;
}

// head reads ahead in chunks; what it did not print must still be there for
// the next reader of a standard input that is a regular file.
TEST(UnixAgreement, HeadLeavesSharedStandardInputJustAfterWhatItPrinted) {
  Scratch scratch;
  scratch.file("small", "one\ntwo\nthree\n");
  scratch.file("large", numberedLines(50000));  // far more than one chunk
  scratch.file("nonl", "no line feed at all");
  for (const char* file : {"small", "large", "nonl"}) {
    for (const char* args :
         {"-n 1", "-n 2", "-n 0", "-c 5", "-c 0", "-n 40000", "-c 100000", "-", "-n 1 -"}) {
      std::string tail = std::string(" >/dev/null; cat) <") + file;
      expectSameOutput(scratch, std::string("($PELLAM head ") + args + tail,
                       std::string("(head ") + args + tail);
    }
    // Standard input named twice: the second reads on after the first.
    for (const char* args : {"-n 1 - -", "-n 2 - small -", "-c 3 - -"}) {
      std::string tail = std::string("; cat) <") + file;
      expectSameOutput(scratch, std::string("($PELLAM head ") + args + tail,
                       std::string("(head ") + args + tail);
    }
  }
}

TEST(UnixAgreement, HeadLeavesAPipeAlone) {
  Scratch scratch;
  scratch.file("in", numberedLines(1000));
  Outcome r = scratch.run("cat in | ($PELLAM head -n 2; echo rc=$?)", 60);
  EXPECT_EQ(r.out, "line 0 b\nline 1 ab\nrc=0\n") << r.err;
}

// A PATTERN with line feeds is a list of fixed strings, as grep takes it.
TEST(UnixAgreement, GrepTakesEachLineOfPatternAsAFixedString) {
  Scratch scratch;
  scratch.file("in", numberedLines(300) + "last without line feed 7");
  scratch.file("other", "zz\nab\n\n");
  const std::vector<std::string> patterns = {"ab\n7", "ab\n",          "\nab",
                                             "\n",    "q\nzz\nline 2", "nothing\nnone"};
  for (const std::string& p : patterns) {
    for (const char* flags : {"", "-c", "-v", "-c -v"}) {
      std::string quoted = "'" + p + "'";  // sh keeps the line feeds inside single quotes
      for (const char* files : {"in", "in other"}) {
        // grep prints no count at all for -c -v with only empty patterns
        // (it knows no line can be selected and stops); the count is 0.
        if (p == "\n" && std::string(flags) == "-c -v") continue;
        expectSameOutput(scratch,
                         std::string("$PELLAM grep -F ") + flags + " " + quoted + " " + files,
                         std::string("grep -a -F ") + flags + " " + quoted + " " + files);
      }
    }
  }
}

TEST(UnixAgreement, GrepCountsNoLineForAnInvertedEmptyPattern) {
  Scratch scratch;
  scratch.file("in", "a\n\nb");
  Outcome r =
      scratch.run("$PELLAM grep -F -c -v '' in; echo rc=$?; $PELLAM grep -F -c -v '\n' in in", 60);
  EXPECT_EQ(r.out, "0\nrc=1\nin:0\nin:0\n") << r.err;
}

// wc leaves an input it cannot stat out of the column width, the first one
// too, and an input that opens but fails when read still gets its row.
TEST(UnixAgreement, WcRowsAndWidthsAroundFailedInputs) {
  Scratch scratch;
  scratch.file("in", numberedLines(2000));
  scratch.file("small", "a b\n");
  const std::vector<std::string> argLists = {
      "missing in",        "in missing small",  "missing small",           "/proc/self/mem in",
      "in /proc/self/mem", "-l /proc/self/mem", "-w /proc/self/mem small", "-c missing in",
  };
  for (const std::string& args : argLists) {
    expectSameOutput(scratch, "$PELLAM wc " + args, "wc " + args);
  }
  Outcome r = scratch.run("$PELLAM wc /proc/self/mem", 60);
  EXPECT_NE(r.err.find("pellam: /proc/self/mem: Input/output error"), std::string::npos) << r.err;
}

// A directory among the inputs: wc and grep -c still give it its row or
// count (of nothing), as they do for an input that fails when read.
TEST(UnixAgreement, DirectoriesGetTheirRowAndCount) {
  Scratch scratch;
  scratch.file("in", numberedLines(200));
  ASSERT_EQ(scratch.run("mkdir dir").status, 0);
  for (const char* args :
       {"wc dir", "wc dir in", "wc -l in dir", "wc -c dir", "grep -F -c ab dir",
        "grep -F -c ab dir in", "grep -F -c -v ab in dir", "grep -F ab in dir", "cat in dir"}) {
    const std::string command = args;
    const std::string reference =
        command.rfind("grep", 0) == 0 ? "grep -a" + command.substr(4) : command;
    expectSameOutput(scratch, "$PELLAM " + command + " 2>/dev/null", reference + " 2>/dev/null");
    Outcome r = scratch.run("$PELLAM " + command + " >/dev/null");
    EXPECT_EQ(r.err, "pellam: dir: Is a directory\n") << args;
  }
}

}  // namespace
