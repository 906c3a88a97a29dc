// pellam merge as a user runs it, in the ways it used to hang: every run is
// under `timeout`, so a hang fails the test (status 124) instead of
// blocking it.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "ToolRunner.hpp"

namespace {

using PellamToolTest::Outcome;
using PellamToolTest::Scratch;

// `alive PID` succeeds while the process runs (a zombie does not count);
// `waitfor FILE` waits (a minute at most, only against a hang) until FILE is not empty;
// `gone PID` waits (a minute at most, only against a hang) until PID no longer runs.
const std::string kHelpers =
    "alive() { s=$(awk '{print $3}' /proc/$1/stat 2>/dev/null); [ -n \"$s\" ] && [ \"$s\" != Z ]; "
    "}; "
    "waitfor() { i=0; while [ ! -s \"$1\" ] && [ $i -lt 6000 ]; do sleep 0.01; i=$((i+1)); done; "
    "}; "
    // A SIGKILL sent to a process group takes effect a moment later: a
    // loaded machine may still show a signalled grandchild for a while.
    "gone() { i=0; while alive $1 && [ $i -lt 6000 ]; do sleep 0.01; i=$((i+1)); done; ! alive $1; "
    "}; ";

TEST(Merge, AStandardErrorLineLongerThanTheLimitIsPassedOn) {
  Scratch scratch;
  Outcome r = scratch.run(
      "timeout -k 5 60 $PELLAM merge -- sh -c 'head -c 20000000 /dev/zero >&2; echo done' 2>&1 "
      ">out | wc -c; "
      "cat out");
  EXPECT_EQ(r.out, "20000001\ndone\n");
  Outcome lineOnOutput = scratch.run(
      "timeout -k 5 60 $PELLAM merge -- sh -c 'head -c 40000000 /dev/zero; echo; echo after' ';' "
      "echo other "
      "| tr -d '\\000' | sort");
  EXPECT_EQ(lineOnOutput.out, "\nafter\nother\n");
  EXPECT_EQ(lineOnOutput.status, 0);
}

struct StopCase {
  const char* name;
  std::string command;  // $m is the tool's status; ends by printing the status
  std::string status;
  const char* message;  // in standard error
  friend std::ostream& operator<<(std::ostream& os, const StopCase& c) { return os << c.name; }
};

class MergeStops : public ::testing::TestWithParam<StopCase> {};

TEST_P(MergeStops, EndsPromptlyAndLeavesNoCommandRunning) {
  Scratch scratch;
  Outcome r = scratch.run(
      kHelpers + GetParam().command +
      "; for f in pid*; do if [ -s \"$f\" ] && ! gone $(cat $f); then echo \"$f alive\"; fi; done; "
      "true");
  EXPECT_EQ(r.out, GetParam().status) << r.err;
  EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MergeStops,
    ::testing::Values(StopCase{"ClosedOutputWithAGrandchild",
                               "{ timeout -k 5 30 $PELLAM merge -- sh -c 'sleep 100 & echo $! > "
                               "pid1; yes; true'; echo $? > st; } "
                               "| head -c1 >/dev/null; cat st",
                               "0\n", ""},
                      StopCase{"FullOutput",
                               "timeout -k 5 30 $PELLAM merge -- sh -c 'sleep 100 & echo $! > "
                               "pid1; yes; true' ';' sleep 100 "
                               ">/dev/full; echo $?",
                               "1\n", "No space left on device"},
                      StopCase{"FullErrorOutput",
                               "timeout -k 5 30 $PELLAM merge -- sh -c 'yes >&2' ';' sh -c 'echo "
                               "$$ > pid1; exec sleep 100' "
                               "2>/dev/full; echo $?",
                               "1\n", ""},
                      StopCase{"ACommandThatIgnoresSigterm",
                               "timeout -k 5 30 $PELLAM merge -- sh -c \"trap '' TERM PIPE; sleep "
                               "100 & echo \\$! > pid1; yes; wait\" "
                               ">/dev/full; echo $?",
                               "1\n", "No space left on device"},
                      StopCase{"SigtermToPellamAlone",
                               "$PELLAM merge -- sh -c 'echo $$ > pid1; exec sleep 100' ';' sh -c "
                               "'sleep 100 & echo $! > pid2; "
                               "wait' & m=$!; (sleep 30; kill -KILL $m) & w=$!; waitfor pid1; "
                               "waitfor pid2; kill -TERM $m; "
                               "wait $m; echo $?; kill $w",
                               "143\n", ""},
                      StopCase{"SigintToPellamAlone",
                               "env --default-signal=INT $PELLAM merge -- sh -c 'echo $$ > pid1; "
                               "exec sleep 100' & m=$!; (sleep 30; kill -KILL $m) "
                               "& w=$!; waitfor pid1; kill -INT $m; wait $m; echo $?; kill $w",
                               "130\n", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Commands that end at once, in every order of exit and pipe end: with the
// exit, before it (output closed, then a short sleep), after it (a
// background subshell holds the pipes a moment), with and without output.
// Every ordered pair runs, beside two commands that end with their pipes,
// in twenty-four lanes side by side: the contention makes the ends of copiers
// and commands fall close together, and preempts the tool between its
// looks. A run that hangs is stopped by its own bound and named.
TEST(Merge, ShortCommandsInEveryOrderOfEndsNeverHang) {
  Scratch scratch;
  scratch.file("many.sh",
               "cmds=(\"true\" \"printf x\" \"seq 1 300\" \"sh -c 'exec >&- 2>&-; sleep 0.01'\" "
               "\"sh -c '(sleep 0.01; echo late) & exit 0'\" "
               "\"sh -c 'echo a; exec >&-; echo b >&2'\")\n"
               "lane() {\n"
               "  for a in \"${cmds[@]}\"; do for b in \"${cmds[@]}\"; do\n"
               "    eval \"timeout -k 2 20 \\$PELLAM merge -- $a ';' $b ';' true ';' printf x\" "
               ">/dev/null 2>&1\n"
               "    s=$?; [ $s = 0 ] || echo \"status $s: $a ; $b\"\n"
               "  done; done\n"
               "}\n"
               "for l in $(seq 24); do lane & done; wait\n");
  Outcome r = scratch.run("bash many.sh");
  EXPECT_EQ(r.out, "") << "124 is a run that hung";
  EXPECT_EQ(r.status, 0) << r.err;
}

struct EndOrderCase {
  const char* name;
  std::string command;
  std::string out;
  int status;
  friend std::ostream& operator<<(std::ostream& os, const EndOrderCase& c) { return os << c.name; }
};

class MergeWaitsForEveryEnd : public ::testing::TestWithParam<EndOrderCase> {};

// The run ends only when every pipe has ended and every command has exited,
// whichever comes last, and the status is the command's own.
TEST_P(MergeWaitsForEveryEnd, AndReportsTheCommandsStatus) {
  Scratch scratch;
  Outcome r = scratch.run("timeout -k 5 60 $PELLAM merge -- " + GetParam().command + " ';' true");
  EXPECT_EQ(r.out, GetParam().out) << r.err;
  EXPECT_EQ(r.status, GetParam().status) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MergeWaitsForEveryEnd,
    ::testing::Values(EndOrderCase{"ACommandThatClosedItsOutputRunsOn",
                                   "sh -c 'echo early; exec >&- 2>&-; sleep 0.5; exit 3'",
                                   "early\n", 3},
                      EndOrderCase{"APipeHeldAfterTheCommandExited",
                                   "sh -c '(sleep 0.5; echo late) & echo early; exit 4'",
                                   "early\nlate\n", 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Merge, ACommandThatCannotStartIsNamedAndTheOthersRun) {
  Scratch scratch;
  Outcome r = scratch.run(
      "timeout -k 5 30 $PELLAM merge -- /nonexistent/cmd ';' echo hi ';' sh -c 'echo there >&2'");
  EXPECT_EQ(r.out, "hi\n");
  EXPECT_EQ(r.err, "pellam: merge: /nonexistent/cmd: No such file or directory\nthere\n");
  EXPECT_EQ(r.status, 127);
  Outcome later = scratch.run("timeout -k 5 30 $PELLAM merge -- true ';' /nonexistent/cmd");
  EXPECT_EQ(later.status, 127) << "the first failed command in the order given sets the status";
}

}  // namespace
