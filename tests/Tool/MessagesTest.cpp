// What the tool says about a command line it cannot run, and --version.
#include <gtest/gtest.h>

#include <pellam/Version.hpp>
#include <string>

#include "ToolRunner.hpp"

namespace {

using PellamToolTest::Outcome;
using PellamToolTest::Scratch;

// One command line and the complaint expected for it. The name becomes part of the test's name,
// where GoogleTest takes only letters, digits and underscores.
struct MessageCase {
  const char* name;
  const char* command;
  int status;
  const char* firstLine;  // standard error's first line, exactly
};

class Messages : public ::testing::TestWithParam<MessageCase> {};

// Runs one row of the table below in a fresh directory that holds f, so a complaint about a row
// that names f comes from the command line and not from a missing file.
TEST_P(Messages, SayWhatIsWrong) {
  Scratch scratch;
  scratch.file("f", "a\nb\n");
  Outcome r = scratch.run(GetParam().command);
  EXPECT_EQ(r.status, GetParam().status) << r.err;
  // The line feed is part of the comparison. If standard error has none, find gives npos, npos + 1
  // wraps to 0 and the left side is empty, so the check fails as it should.
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), std::string(GetParam().firstLine) + "\n");
  // The complaint must go to standard error alone, so that a pipeline reading the tool's output
  // never takes it for data.
  EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, Messages,
    ::testing::Values(MessageCase{"unknown_command", "$PELLAM foo f", 2,
                                  "pellam: 'foo' is not a pellam command; the commands are: cat, "
                                  "head, wc, grep, gzip, gunzip, "
                                  "utf8, merge, compress, decompress, gzindex, showcase"},
                      MessageCase{"unknown_after_global_option", "$PELLAM --trace foo", 2,
                                  "pellam: 'foo' is not a pellam command; the commands are: cat, "
                                  "head, wc, grep, gzip, gunzip, "
                                  "utf8, merge, compress, decompress, gzindex, showcase"},
                      MessageCase{"no_command", "$PELLAM", 2,
                                  "pellam: no command given; the commands are: cat, head, wc, "
                                  "grep, gzip, gunzip, utf8, merge, "
                                  "compress, decompress, gzindex, showcase"},
                      MessageCase{"unknown_global_option", "$PELLAM --frob cat f", 2,
                                  "pellam: cat: The following argument was not expected: --frob"},
                      MessageCase{"unknown_suffix_lines", "$PELLAM head -n -1x f", 2,
                                  "pellam: head: invalid number of lines: '-1x'"},
                      MessageCase{"unknown_suffix_bytes", "$PELLAM head -c 5B f", 2,
                                  "pellam: head: invalid number of bytes: '5B'"},
                      MessageCase{"word_lines", "$PELLAM head -n ten f", 2,
                                  "pellam: head: invalid number of lines: 'ten'"},
                      MessageCase{"empty_lines", "$PELLAM head -n '' f", 2,
                                  "pellam: head: invalid number of lines: ''"},
                      MessageCase{"grep_needs_F", "$PELLAM grep a f", 2,
                                  "pellam: grep: only fixed strings are supported: give -F"},
                      MessageCase{"utf8_needs_a_mode", "$PELLAM utf8 f", 2,
                                  "pellam: utf8: give --check or --repair"},
                      MessageCase{"unknown_option", "$PELLAM wc --frob f", 2,
                                  "pellam: wc: The following argument was not expected: --frob"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Messages, UsageErrorsPointToTheCommandsHelp) {
  Scratch scratch;
  EXPECT_NE(scratch.run("$PELLAM head -n x").err.find("Try 'pellam head --help'"),
            std::string::npos);
  EXPECT_NE(scratch.run("$PELLAM foo").err.find("Try 'pellam --help'"), std::string::npos);
}

TEST(Messages, HugeCountsMeanEverything) {
  Scratch scratch;
  scratch.file("f", "a\nb\n");
  // The count has 26 digits, while the largest 64-bit value has 20, so it cannot be held as a
  // number. It must act as a limit that is never reached, not as an invalid count.
  Outcome r = scratch.run("$PELLAM head -n 99999999999999999999999999 f");
  EXPECT_EQ(r.out, "a\nb\n");
  EXPECT_EQ(r.status, 0);
}

TEST(Messages, Version) {
  Scratch scratch;
  Outcome r = scratch.run("$PELLAM --version");
  // The version is joined to its neighbours by the compiler, so PELLAM_VERSION_STRING must be a
  // string literal.
  EXPECT_EQ(r.out, "pellam " PELLAM_VERSION_STRING "\n");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
