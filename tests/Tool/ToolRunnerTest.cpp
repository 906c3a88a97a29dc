// The tool tests' runner at its bound: the run is stopped, its whole group
// with it (SIGKILL for what ignores SIGTERM), and the test fails once,
// naming the command, what was still running and what it had printed.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "ToolRunner.hpp"

namespace {

using PellamToolTest::Outcome;
using PellamToolTest::Scratch;

struct StopCase {
  const char* name;
  std::string command;
  friend std::ostream& operator<<(std::ostream& os, const StopCase& c) { return os << c.name; }
};

class RunnerAtItsBound : public ::testing::TestWithParam<StopCase> {};

TEST_P(RunnerAtItsBound, StopsTheRunAndSaysWhatItStopped) {
  ::testing::TestPartResultArray failures;
  Outcome r;
  {
    ::testing::ScopedFakeTestPartResultReporter intercept(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    r = Scratch().run(GetParam().command, 1);
  }
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.status, PellamToolTest::kTimedOut);
  EXPECT_EQ(r.out, "partial\n");
  EXPECT_EQ(r.err, "oops\n");
  ASSERT_EQ(failures.size(), 1);
  const std::string message = failures.GetTestPartResult(0).message();
  for (const std::string& part :
       {"stopped after 1 s: " + GetParam().command, std::string("sleep 31"),
        std::string("partial\n"), std::string("oops\n")}) {
    EXPECT_NE(message.find(part), std::string::npos) << part << " not in:\n" << message;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunnerAtItsBound,
    ::testing::Values(StopCase{"EndsOnSigterm", "echo partial; echo oops >&2; sleep 31"},
                      StopCase{"IgnoresSigterm",
                               "trap '' TERM; echo partial; echo oops >&2; sleep 31; sleep 31"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
