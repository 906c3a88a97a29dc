// The programs of examples/ run as processes, as a user runs them: normally,
// with a standard output whose reader has gone, under `| head -c1`, and the
// gzip grep over a truncated file, a full disk and bad arguments. Every run
// has a time limit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <pellam/ByteString.hpp>
#include <pellam/Internal.hpp>
#include <pellam/List.hpp>
#include <pellam/Zlib.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "Program/ChildRun.hpp"

#ifndef PELLAM_EXAMPLES_DIR
// The guard looks at the directory alone, so a build that sets one of the two names has to set
// both.
#define PELLAM_EXAMPLES_DIR ""
#define PELLAM_EXAMPLE_NAMES ""
#endif

namespace {

using namespace PellamProgramTest;
using Pellam::ByteString;

// The names are separated by colons: "a:b" gives "a" and "b", and a doubled colon adds no empty
// name.
std::vector<std::string> exampleNames() {
  std::vector<std::string> names;
  std::stringstream all(PELLAM_EXAMPLE_NAMES);
  for (std::string name; std::getline(all, name, ':');)
    if (!name.empty()) names.push_back(name);
  return names;
}

// Built with append: g++ 12 at -O2 reports a false array-bounds error on
// operator+ here.
std::string examplePath(const std::string& name) {
  std::string path(PELLAM_EXAMPLES_DIR);
  path.append("/").append(name);
  return path;
}

class Examples : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so a loop over no names cannot count as a
    // pass.
    if (exampleNames().empty())
      GTEST_SKIP() << "the examples are not built (PELLAM_BUILD_EXAMPLES=OFF)";
  }
};

// A log of `count` lines, every third one an error, and its gzip form.
struct Log {
  std::string text;
  std::string gz;
};

Log makeLog(int count) {
  Log log;
  for (int i = 0; i < count; ++i)
    log.text +=
        (i % 3 == 0 ? "ERROR " : "info ") + std::to_string(i) + " the quick brown fox jumps\n";
  std::vector<ByteString> chunks =
      Pellam::List::outputToList<ByteString>([&](const Pellam::OutputStream<ByteString>& sink) {
        // The compressor stands in front of the sink: text goes in here and compressed chunks are
        // collected in the list. The end of input must follow, because the last data and the gzip
        // trailer can be written only then.
        auto gz = Pellam::Zlib::gzip(Pellam::defaultCompressionLevel, sink);
        Pellam::Internal::write(ByteString(log.text), gz);
        Pellam::Internal::write(std::nullopt, gz);
      });
  log.gz = ByteString::concat(chunks).toString();
  return log;
}

// The lines with ERROR among the complete lines of `text`.
std::string errorLines(const std::string& text) {
  std::string out;
  std::size_t start = 0;
  // For "info 1\nERROR 3\nERR" the newlines are at 6 and 14, so start moves to 7 and then 15; the
  // unfinished "ERR" is never looked at and the result is "ERROR 3\n".
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string line = text.substr(start, nl + 1 - start);
    if (line.find("ERROR") != std::string::npos) out += line;
  }
  return out;
}

TEST_F(Examples, EachRunsAndEndsQuietlyWhenItsReaderHasGone) {
  PellamTest::ScratchDirectory dir;
  std::string gz = (dir / "log.gz").string();
  PellamTest::writeFile(gz, makeLog(50000).gz);
  for (const std::string& name : exampleNames()) {
    SCOPED_TRACE(name);
    std::vector<std::string> argv = {examplePath(name)};
    // Only the grep takes a file; the other examples run without arguments.
    if (name == "example_grep_gzip") argv.push_back(gz);

    Outcome normal = runProgram(argv, Stdout::Captured);
    ASSERT_FALSE(normal.timedOut);
    EXPECT_EQ(normal.status, 0) << normal.err;
    EXPECT_EQ(normal.err, "");
    EXPECT_FALSE(normal.out.empty());

    // Death by SIGPIPE would be reported as 128 + 13 = 141, so a status of 0 means the program met
    // the failed write and ended by itself.
    Outcome gone = runProgram(argv, Stdout::ReaderGone);
    ASSERT_FALSE(gone.timedOut);
    EXPECT_EQ(gone.status, 0);
    EXPECT_EQ(gone.err, "");
  }
}

TEST_F(Examples, EachUnderHeadC1) {
  PellamTest::ScratchDirectory dir;
  std::string gz = (dir / "log.gz").string();
  PellamTest::writeFile(gz, makeLog(50000).gz);
  for (const std::string& name : exampleNames()) {
    SCOPED_TRACE(name);
    // The single quotes keep a path with blanks in it one word for the shell.
    std::string args = name == "example_grep_gzip" ? " '" + gz + "'" : "";
    std::string status = (dir / "status").string(), out = (dir / "out").string(),
                err = (dir / "err").string();
    // The example's own status goes to a file: the pipeline's is head's.
    std::string command = "{ timeout -s KILL 60 '" + examplePath(name) + "'" + args + " 2>'" + err +
                          "'; echo $? >'" + status + "'; } | head -c1 >'" + out + "'";
    // An example that hangs is killed by timeout after 60 seconds, which leaves a status other
    // than 0 in the file.
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(PellamTest::readFile(status), "0\n");
    EXPECT_EQ(PellamTest::readFile(err), "");
    EXPECT_EQ(PellamTest::readFile(out).size(), 1u);
  }
}

TEST_F(Examples, GrepGzipOnATruncatedFileWritesEveryGoodLineThenTheMessage) {
  Log log = makeLog(50000);
  PellamTest::ScratchDirectory dir;
  std::string cut = (dir / "cut.gz").string();
  // Keeping three fifths of the bytes, 600 of 1000 for example, cuts into the compressed data and
  // drops the trailer, so decoding yields good text first and then fails.
  std::string truncated = log.gz.substr(0, log.gz.size() * 3 / 5);
  PellamTest::writeFile(cut, truncated);

  // What the library decompresses from the truncated bytes before it throws.
  std::string decoded, message;
  // Chunks are appended as they arrive, so what was decoded before the exception stays in
  // `decoded`.
  try {
    for (const ByteString& chunk :
         Pellam::Zlib::gunzip(Pellam::List::fromList<ByteString>({ByteString(truncated)})))
      decoded += chunk.toString();
  } catch (const std::exception& e) {
    message = e.what();
  }
  ASSERT_FALSE(message.empty());
  // The expectation comes from the decoded text, not from log.text, because how many lines survive
  // the cut depends on the compression.
  std::string expected = errorLines(decoded);
  ASSERT_GT(expected.size(), 100000u);  // far more than any buffer holds

  Outcome r = runProgram({examplePath("example_grep_gzip"), cut}, Stdout::Captured);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "example_grep_gzip: " + message + "\n");
  // Comparing inside EXPECT_TRUE keeps a failure from printing both long texts; the sizes are
  // enough to see a shortfall.
  EXPECT_TRUE(r.out == expected) << r.out.size() << " bytes written, " << expected.size()
                                 << " expected";
}

TEST_F(Examples, GrepGzipFailuresAreReportedWithTheProgramsName) {
  PellamTest::ScratchDirectory dir;
  std::string gz = (dir / "log.gz").string();
  PellamTest::writeFile(gz, makeLog(3000).gz);
  struct Row {
    const char* description;
    std::vector<std::string> args;
    Stdout mode;
    // A fragment of the message is enough, as the rest may hold a path that changes from run to
    // run.
    std::string errPart;
  };
  // The "not gzip" row hands the program its own executable, a file that exists but is no gzip
  // data. The "full disk" row reads a good log, so its error can come only from writing.
  for (const Row& row : std::vector<Row>{
           {"no argument", {}, Stdout::Captured, "usage: example_grep_gzip FILE.gz"},
           {"a missing file",
            {(dir / "missing.gz").string()},
            Stdout::Captured,
            "No such file or directory"},
           {"not gzip", {examplePath("example_grep_gzip")}, Stdout::Captured, "gzip"},
           {"a full disk", {gz}, Stdout::DeviceFull, "<stdout>: write: No space left on device"},
       }) {
    SCOPED_TRACE(row.description);
    std::vector<std::string> argv = {examplePath("example_grep_gzip")};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    Outcome r = runProgram(argv, row.mode);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1);
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // test of the prefix.
    EXPECT_EQ(r.err.rfind("example_grep_gzip: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(row.errPart), std::string::npos) << r.err;
    // The first newline must also be the last character, so the message is exactly one line. Empty
    // text would pass here, since npos equals 0 - 1 in size_t, but the prefix check above catches
    // it.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
  }
}

}  // namespace
