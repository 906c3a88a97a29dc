// Standard error is a pipe whose reader has gone (pellam ... 2>&1 | head
// -c1 after head has left). A message written there must not kill the run
// with SIGPIPE: the other inputs are still copied, and the status is the
// tool's own.
#include "ToolRunner.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using PellamToolTest::Outcome;
using PellamToolTest::Scratch;

// Runs the rest of the command line with standard error on a pipe whose read
// end is already closed, and SIGPIPE at its default action, so the first
// message the tool writes meets the broken pipe whatever the timing.
constexpr const char* kBrokenStdErr =
    "python3 -c 'import os, signal, sys\n"
    "r, w = os.pipe(); os.close(r); os.dup2(w, 2); os.close(w)\n"
    "signal.signal(signal.SIGPIPE, signal.SIG_DFL)\n"
    "os.execvp(sys.argv[1], sys.argv[1:])' ";

TEST(BrokenStandardError, AMessageToItDoesNotEndTheRun) {
  Scratch scratch;
  std::string content;
  for (int i = 0; i < 30000; ++i) content += "line a " + std::to_string(i) + "\n";
  scratch.file("in", content);
  struct Case {
    const char* command;
    const char* expected;  // file holding the expected standard output
    int status;
  };
  ASSERT_EQ(scratch.run("gzip -c in > in.gz", 60).status, 0);
  const Case cases[] = {
      {"cat missing in", "in", 1},       {"grep -F a missing in", nullptr, 2},
      {"gunzip missing in.gz", "in", 1}, {"utf8 --repair missing in", "in", 1},
      {"wc -c missing in", nullptr, 1},
  };
  for (const Case& c : cases) {
    Outcome r = scratch.run(
        std::string(kBrokenStdErr) + "\"$PELLAM\" " + c.command + " > out; echo $?", 60);
    EXPECT_EQ(r.out, std::to_string(c.status) + "\n") << c.command << " (141 is death by SIGPIPE)";
    std::string out = PellamToolTest::slurp(scratch.path("out"));
    if (c.expected != nullptr) {
      std::string expected = PellamToolTest::slurp(scratch.path(c.expected));
      EXPECT_TRUE(out == expected)
          << c.command << ": " << out.size() << " bytes instead of " << expected.size();
    } else {
      EXPECT_FALSE(out.empty()) << c.command;
    }
  }
}

// --trace writes to standard error; when that fails (a full device, a
// reader that has gone) the trace is lost, but not the job: every input is
// still copied whole and the status is that of the job alone.
TEST(BrokenStandardError, AFailingTraceLosesOnlyTheTrace) {
  Scratch scratch;
  std::string content;
  for (int i = 0; i < 30000; ++i) content += "line a " + std::to_string(i) + "\n";
  scratch.file("in", content);
  ASSERT_EQ(scratch.run("gzip -c in > in.gz", 60).status, 0);
  for (const char* command :
       {"cat in", "gunzip in.gz", "gzip -p 2 in | gzip -dc", "head -n 100000 in"}) {
    for (const std::string& broken : {std::string(kBrokenStdErr) + "\"$PELLAM\" --trace ",
                                      std::string("\"$PELLAM\" --trace 2>/dev/full ")}) {
      Outcome r = scratch.run(broken + command + " > out; echo $?; cmp out in", 60);
      EXPECT_EQ(r.out, "0\n") << broken << command;
    }
  }
}

}  // namespace
