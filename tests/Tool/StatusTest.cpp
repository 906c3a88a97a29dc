// Exit statuses at the edges: --help and --version to an output that fails,
// a warning before standard output closes early, and what --trace and the
// compressors' defaults promise in --help.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "ToolRunner.hpp"

namespace {

using PellamToolTest::Outcome;
using PellamToolTest::Scratch;

struct HelpCase {
  const char* name;
  const char* command;  // after $PELLAM
  int errorStatus;      // the command's status for a failed output
};

class HelpToAFailingOutput : public ::testing::TestWithParam<HelpCase> {};

// Text that could not be written is a write error like any other, as for
// the GNU tools (gzip --version >/dev/full: 1 and a message).
TEST_P(HelpToAFailingOutput, IsAWriteError) {
  Scratch s;
  struct Output {
    const char* redirection;
    const char* reason;
  };
  for (const Output& o :
       {Output{">/dev/full", "No space left on device"}, Output{">&-", "Bad file descriptor"}}) {
    const Outcome r = s.run(std::string("$PELLAM ") + GetParam().command + " " + o.redirection);
    EXPECT_EQ(r.status, GetParam().errorStatus) << o.redirection;
    EXPECT_EQ(r.err, std::string("pellam: write error: ") + o.reason + "\n") << o.redirection;
  }
  const Outcome fine = s.run(std::string("$PELLAM ") + GetParam().command);
  EXPECT_EQ(fine.status, 0);
  EXPECT_NE(fine.out, "");
}

INSTANTIATE_TEST_SUITE_P(Requests, HelpToAFailingOutput,
                         ::testing::Values(HelpCase{"version", "--version", 1},
                                           HelpCase{"help", "--help", 1},
                                           HelpCase{"head_help", "head --help", 1},
                                           HelpCase{"gzip_help", "gzip --help", 1},
                                           HelpCase{"grep_help", "grep --help", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// A warning is still the status when the reader goes before the end: the
// run ends quietly there, with the status the inputs had earned (gunzip: 2
// for trailing garbage), not that of a failure.
TEST(Status, WarningSurvivesAnOutputClosedEarly) {
  Scratch s;
  ASSERT_EQ(s.run("(echo hi | gzip; echo garbage) > garb.gz && seq 1000000 | gzip > big.gz").status,
            0);
  for (const char* command : {"gunzip garb.gz big.gz", "decompress garb.gz big.gz"}) {
    const Outcome r =
        s.run(std::string("{ $PELLAM ") + command + "; echo $? > status; } | head -c 1", 60);
    EXPECT_EQ(r.out, "h") << command;
    EXPECT_EQ(PellamToolTest::slurp(s.path("status")), "2\n") << command;
    EXPECT_EQ(r.err, "pellam: garb.gz: decompression OK, trailing garbage ignored\n") << command;
  }
}

// One default for every format: the cores this process may use, as for
// pellam gzip, and --help says so. (With a single core there is nothing
// to tell apart.)
TEST(Status, CompressUsesEveryCoreByDefault) {
  Scratch s;
  EXPECT_NE(s.run("$PELLAM compress --help").out.find("default: the cores this process may use"),
            std::string::npos);
  if (s.run("test $(nproc) -gt 1").status != 0) GTEST_SKIP() << "one core";
  ASSERT_EQ(s.run("seq 2000000 > in").status, 0);
  for (const char* format : {"gzip", "zstd", "xz"}) {
    const std::string c = std::string("$PELLAM compress -F ") + format;
    EXPECT_EQ(
        s.run(c + " in > default && " + c + " -p $(nproc) in > every && cmp default every", 120)
            .status,
        0)
        << format;
    EXPECT_NE(s.run(c + " -p 1 in > one && cmp -s default one", 120).status, 0)
        << format << ": one thread gives the same bytes, so the check above tells nothing";
  }
  EXPECT_EQ(s.run("$PELLAM gzip in > g && $PELLAM compress -F gzip in > c && cmp g c", 120).status,
            0)
      << "pellam gzip and compress -F gzip differ";
}

// A trace line shows control bytes and backslashes escaped, in the data and
// in the names, so that a chunk cannot drive the terminal or split a line.
TEST(Status, TraceEscapesControlBytes) {
  Scratch s;
  const Outcome r = s.run("printf 'a\\033[31m\\001\\\\\\n' | $PELLAM --trace cat > /dev/null");
  EXPECT_EQ(r.err,
            "-: got chunk: \"a\\x1b[31m\\x01\\\\\\n\"\n"
            "stdout: got chunk: \"a\\x1b[31m\\x01\\\\\\n\"\n"
            "-: got EOF\n"
            "stdout: got EOF\n");
  const Outcome named = s.run(
      "printf 'x' > \"$(printf 'a\\tb')\"; "
      "$PELLAM --trace cat \"$(printf 'a\\tb')\" > /dev/null");
  EXPECT_EQ(named.err.substr(0, named.err.find('\n')), "a\\tb: got chunk: \"x\"");
}

}  // namespace
