// A failing standard output is the output's fault, never an input's: one
// "write error" message, the run stops at once, and the status says failure
// (grep: 2, since its 1 means "nothing selected"). A reader that goes away
// (a closed pipe) ends the run quietly.
#include <gtest/gtest.h>

#include <string>

#include "ToolRunner.hpp"

namespace {

using PellamToolTest::Outcome;
using PellamToolTest::Scratch;

// Inputs several times larger than a pipe's buffer, so that the writer
// really meets the closed pipe.
void makeInputs(const Scratch& scratch) {
  std::string text;
  for (int i = 0; i < 200000; ++i) text += "line " + std::to_string(i) + " good\n";
  scratch.file("a", text);
  scratch.file("b", text);
  scratch.file("c", text);
  ASSERT_EQ(scratch.run("gzip -c a > a.gz").status, 0);
}

struct WriteCase {
  const char* name;
  const char* command;  // run with standard output on /dev/full or into `head -c 1`
  int fullStatus;
};

class WriteErrors : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteErrors, FullDiskIsOneWriteErrorAndStopsTheRun) {
  Scratch scratch;
  makeInputs(scratch);
  // `missing` after the inputs: a run that kept going after the failed write
  // would also report it.
  Outcome r = scratch.run(std::string(GetParam().command) + " > /dev/full");
  EXPECT_EQ(r.status, GetParam().fullStatus);
  EXPECT_EQ(r.err, "pellam: write error: No space left on device\n");
}

TEST_P(WriteErrors, ClosedPipeEndsQuietly) {
  Scratch scratch;
  makeInputs(scratch);
  Outcome r = scratch.run("{ " + std::string(GetParam().command) +
                          "; echo $? > status; } | head -c 1 > /dev/null");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(PellamToolTest::slurp(scratch.path("status")), "0\n");
}

INSTANTIATE_TEST_SUITE_P(
    EverySubcommand, WriteErrors,
    ::testing::Values(WriteCase{"cat", "$PELLAM cat a b c missing", 1},
                      WriteCase{"cat_from_pipe", "cat a b c | $PELLAM cat - missing", 1},
                      WriteCase{"head_lines", "$PELLAM head -n 1000000 a b missing", 1},
                      WriteCase{"head_bytes", "$PELLAM head -c 100000000 a b missing", 1},
                      WriteCase{"grep", "$PELLAM grep -F good a b missing", 2},
                      WriteCase{"grep_invert", "$PELLAM grep -F -v bad a missing", 2},
                      WriteCase{"gzip", "$PELLAM gzip -1 a b missing", 1},
                      WriteCase{"gunzip", "$PELLAM gunzip a.gz missing", 1},
                      WriteCase{"utf8_repair", "$PELLAM utf8 --repair a b missing", 1},
                      WriteCase{"showcase", "$PELLAM showcase 1", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Commands whose output is too small to meet a closed pipe still fail on a
// full disk.
TEST(WriteErrors, SmallOutputsFailAtTheFlush) {
  Scratch scratch;
  scratch.file("f", "one two\n");
  for (const char* command :
       {"$PELLAM wc f missing", "$PELLAM grep -F -c one f missing", "$PELLAM cat f missing"}) {
    Outcome r = scratch.run(std::string(command) + " > /dev/full");
    EXPECT_NE(r.status, 0) << command;
    EXPECT_NE(r.err.find("pellam: write error: No space left on device\n"), std::string::npos)
        << command << r.err;
  }
  Outcome grep = scratch.run("$PELLAM grep -F -c one f > /dev/full");
  EXPECT_EQ(grep.status, 2);
}

// A failing input is still the input's: named, skipped, the others copied.
TEST(WriteErrors, InputErrorsStillNameTheInput) {
  Scratch scratch;
  scratch.file("f", "x\n");
  Outcome r = scratch.run("$PELLAM cat missing f");
  EXPECT_EQ(r.out, "x\n");
  EXPECT_EQ(r.err, "pellam: missing: No such file or directory\n");
  EXPECT_EQ(r.status, 1);
}

}  // namespace
