// How the tool reads its command lines, against the GNU tools installed
// here: number options (head -3, gzip -9), counts with signs and
// multipliers, "--", the last of repeated options, and the command lines
// that are refused (status 2, nothing written, no input blamed).
#include <gtest/gtest.h>

#include <string>

#include "ToolRunner.hpp"

namespace {

using PellamToolTest::Outcome;
using PellamToolTest::Scratch;

// Inputs for every case: f has 20 numbered lines, u ends without a line
// feed, -dash and -- are files whose names begin with '-', big is 5000
// lines.
void makeInputs(const Scratch& s) {
  std::string lines, big;
  for (int i = 1; i <= 20; ++i) lines += std::to_string(i) + "\n";
  for (int i = 1; i <= 5000; ++i) big += "line " + std::to_string(i) + "\n";
  s.file("f", lines);
  s.file("u", "a\nb\nc");
  s.file("-dash", "-dash\n");
  s.file("--", "two dashes\n");
  s.file("big", big);
}

struct SameAsGnu {
  const char* name;
  const char* ours;    // after $PELLAM
  const char* theirs;  // the GNU tool's command line
};

class AgreesWithGnu : public ::testing::TestWithParam<SameAsGnu> {};

TEST_P(AgreesWithGnu, SameOutputAndStatus) {
  Scratch s;
  makeInputs(s);
  const Outcome ours = s.run(std::string("$PELLAM ") + GetParam().ours, 60);
  const Outcome theirs = s.run(GetParam().theirs, 60);
  EXPECT_EQ(ours.out, theirs.out) << GetParam().ours << "\n" << ours.err;
  EXPECT_EQ(ours.status, theirs.status) << GetParam().ours << "\n" << ours.err;
  EXPECT_EQ(ours.err, "") << GetParam().ours;
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, AgreesWithGnu,
    ::testing::Values(
        SameAsGnu{"head_N_is_n_N", "head -3 f", "head -3 f"},
        SameAsGnu{"head_N_several_files", "head -2 f u", "head -2 f u"},
        SameAsGnu{"head_all_but_last_lines", "head -n -17 f", "head -n -17 f"},
        SameAsGnu{"head_all_but_last_unterminated", "head -n -1 u", "head -n -1 u"},
        SameAsGnu{"head_all_but_more_lines_than_there_are", "head -n -30 f", "head -n -30 f"},
        SameAsGnu{"head_all_but_none", "head -n -0 u", "head -n -0 u"},
        SameAsGnu{"head_all_but_last_lines_of_a_pipe", "head -n -4000 < big",
                  "head -n -4000 < big"},
        SameAsGnu{"head_all_but_last_bytes", "head -c -5 u", "head -c -5 u"},
        SameAsGnu{"head_all_but_last_bytes_of_a_pipe", "head -c -30000 < big",
                  "head -c -30000 < big"},
        SameAsGnu{"head_plus_sign", "head -n +3 f", "head -n +3 f"},
        SameAsGnu{"head_bytes_b", "head -c 1b big", "head -c 1b big"},
        SameAsGnu{"head_bytes_k", "head -c 2k big", "head -c 2k big"},
        SameAsGnu{"head_bytes_KiB", "head -c 3KiB big", "head -c 3KiB big"},
        SameAsGnu{"head_bytes_kB", "head -c 3kB big", "head -c 3kB big"},
        SameAsGnu{"head_bytes_all_but_K", "head -c -1K big", "head -c -1K big"},
        SameAsGnu{"head_lines_k", "head -n 1k big", "head -n 1k big"},
        SameAsGnu{"head_last_of_c_and_n_lines", "head -c 5 -n 2 f", "head -c 5 -n 2 f"},
        SameAsGnu{"head_last_of_c_and_n_bytes", "head -n 2 -c 5 f", "head -n 2 -c 5 f"},
        SameAsGnu{"head_N_then_c", "head -3 -c 4 f", "head -3 -c 4 f"},
        SameAsGnu{"head_repeated_n", "head -n 1 -n 4 f", "head -n 1 -n 4 f"},
        SameAsGnu{"cat_dash_dash_after_a_file", "cat f -- -dash", "cat f -- -dash"},
        SameAsGnu{"cat_second_dash_dash_is_a_file", "cat -- -dash -- f", "cat -- -dash -- f"},
        SameAsGnu{"wc_dash_dash_after_a_file", "wc f -- -dash", "wc f -- -dash"},
        SameAsGnu{"head_dash_dash_after_a_file", "head -n 1 f -- -dash", "head -n 1 f -- -dash"},
        SameAsGnu{"grep_dash_dash_pattern", "grep -F -- -da -dash f", "grep -F -- -da -dash f"},
        SameAsGnu{"options_after_operands", "head f -n 2", "head f -n 2"},
        SameAsGnu{"gzip_c_and_levels_in_a_cluster", "gzip -9c -p 1 f | gzip -dc",
                  "gzip -9c f | gzip -dc"},
        SameAsGnu{"gunzip_takes_a_level", "gzip -c f > f.gz; $PELLAM gunzip -9 f.gz",
                  "gzip -c f > f.gz; gzip -dc -9 f.gz"}),
    [](const auto& info) { return std::string(info.param.name); });

// Of several levels the last one counts: the output is that of the last
// level alone, whatever came before.
TEST(CommandLine, LastLevelCounts) {
  Scratch s;
  makeInputs(s);
  struct Case {
    const char* levels;
    const char* alone;
  };
  for (const Case& c :
       {Case{"gzip -9 -1 -p 1", "gzip -1 -p 1"}, Case{"gzip -1 -9 -p 1", "gzip -9 -p 1"},
        Case{"gzip -19 -p 1", "gzip -9 -p 1"},
        Case{"compress -F zstd -19 -1", "compress -F zstd -1"},
        Case{"compress -F zstd -1 --level 19", "compress -F zstd -19"}}) {
    const Outcome r = s.run(std::string("$PELLAM ") + c.levels + " big > a && $PELLAM " + c.alone +
                                " big > b && cmp a b && $PELLAM decompress a | cmp - big",
                            60);
    EXPECT_EQ(r.status, 0) << c.levels << ": " << r.out << r.err;
  }
  // The levels differ on this input, so the comparisons above can fail.
  EXPECT_NE(s.run("$PELLAM gzip -1 -p 1 big > a; $PELLAM gzip -9 -p 1 big > b; cmp -s a b").status,
            0);
}

struct Refused {
  const char* name;
  const char* command;  // after $PELLAM
  const char* message;  // standard error's first line, exactly
};

class RefusedCommandLines : public ::testing::TestWithParam<Refused> {};

// A number option the command does not have is a usage error, as for the
// GNU tools: it is never taken for a file, and nothing is written.
TEST_P(RefusedCommandLines, AreUsageErrors) {
  Scratch s;
  makeInputs(s);
  const Outcome r = s.run(std::string("$PELLAM ") + GetParam().command, 60);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, RefusedCommandLines,
    ::testing::Values(
        Refused{"wc_number", "wc -3 f", "pellam: wc: The following argument was not expected: -3"},
        Refused{"gunzip_two_digits", "gunzip -10 f",
                "pellam: gunzip: The following argument was not expected: -0 (in -10)"},
        Refused{"grep_context_number", "grep -F -5 x f",
                "pellam: grep: The following argument was not expected: -5"},
        Refused{"cat_number", "cat -1 f",
                "pellam: cat: The following argument was not expected: -1"},
        Refused{"gzip_level_10", "gzip -10 f",
                "pellam: gzip: The following argument was not expected: -0 (in -10)"},
        Refused{"head_number_with_letters", "head -3x f",
                "pellam: head: The following argument was not expected: -x (in -3x)"},
        Refused{"compress_level_with_letters", "compress -F gzip -1x f",
                "pellam: compress: The following argument was not expected: -x (in -1x)"},
        Refused{"unknown_letter_in_a_cluster", "gzip -9q f",
                "pellam: gzip: The following argument was not expected: -q (in -9q)"},
        Refused{"compress_negative_threads", "compress -F gzip -p -1 f",
                "pellam: compress: --threads: Value -1 not in range 1 to 256"},
        Refused{"gzip_negative_processes", "gzip -p -1 f",
                "pellam: gzip: --processes: Value -1 not in range 1 to 256"},
        Refused{"head_huge_multiplier_is_checked", "head -c 1X f",
                "pellam: head: invalid number of bytes: '1X'"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
