// A subcommand whose output grows with its input, given the file its
// standard output appends to, would copy the file into itself until the disk
// is full. It refuses that input, as cat does, and goes on with the others.
// Every run is bounded in time and in file size (ulimit -f), so the fault
// shows as a failed test, not a full disk.
#include "ToolRunner.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using PellamToolTest::Outcome;
using PellamToolTest::Scratch;

// More than the tool reads or buffers at once, so that a copy into itself
// reads back what it wrote.
std::string sample() {
  std::string s;
  for (int i = 0; i < 40000; ++i) s += "line a " + std::to_string(i) + "\n";
  return s;
}

constexpr const char* kBound = "ulimit -f 40000; ";  // 40 MB at most

TEST(InputIsOutput, EveryCopyingSubcommandRefusesTheFileItAppendsTo) {
  struct Case {
    const char* command;  // FILE is the file given; OTHER another input
    int status;
  };
  const Case cases[] = {
      {"cat FILE", 1},
      {"cat - < FILE", 1},
      {"cat OTHER FILE OTHER", 1},
      {"grep -F a FILE", 2},
      {"grep -F -v zzz - < FILE", 2},
      {"gzip FILE", 1},
      {"gunzip FILE", 1},
      {"utf8 --repair FILE", 1},
  };
  for (const Case& c : cases) {
    Scratch scratch;
    std::string content = sample();
    std::string command = c.command;
    bool gz = command.rfind("gunzip", 0) == 0;
    if (gz) {
      scratch.file("plain", content);
      ASSERT_EQ(scratch.run("gzip -c plain > FILE && gzip -c plain > OTHER", 60).status, 0);
    } else {
      scratch.file("FILE", content);
      scratch.file("OTHER", content);
    }
    auto before = std::filesystem::file_size(scratch.path("FILE"));
    Outcome r = scratch.run(std::string(kBound) + "$PELLAM " + command + " >> FILE", 60);
    EXPECT_EQ(r.status, c.status) << command << "\n" << r.err;
    EXPECT_NE(r.err.find("pellam: "), std::string::npos) << command;
    EXPECT_NE(r.err.find(": input file is output file"), std::string::npos) << command << "\n"
                                                                            << r.err;
    auto after = std::filesystem::file_size(scratch.path("FILE"));
    if (command.find("OTHER") != std::string::npos) {
      EXPECT_EQ(after, 3 * before) << command << ": the other inputs are still copied";
    } else {
      EXPECT_EQ(after, before) << command;
    }
  }
}

TEST(InputIsOutput, WhatCannotRunAwayIsLeftAlone) {
  Scratch scratch;
  scratch.file("f", "a b\nc\n");
  // A count or a bounded copy appended to its own file, an input read from
  // its end, and an output that truncated its input first (as with cat).
  Outcome r = scratch.run(
      std::string(kBound) +
          "$PELLAM wc f >> f && $PELLAM head -n 1 f >> f && $PELLAM utf8 --check f >> f && "
          "(cat >/dev/null; $PELLAM cat) < f >> f && $PELLAM cat f > f && wc -c < f",
      60);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "0\n");
  scratch.file("g", "a b\nc\n");
  Outcome w = scratch.run(
      std::string(kBound) + "$PELLAM wc g >> g && $PELLAM head -n 1 g >> g && cat g", 60);
  EXPECT_EQ(w.out, "a b\nc\n2 3 6 g\na b\n") << w.err;
}

}  // namespace
