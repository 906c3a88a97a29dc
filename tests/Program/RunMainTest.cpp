// runMain in a forked child, over each way a program can end: the body's
// status, a failure after good output, a reader that has gone (of a pipe or
// a socket), another pipe that broke, a full disk at the final flush.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <pellam/ByteString.hpp>
#include <pellam/Handle.hpp>
#include <pellam/Internal.hpp>
#include <pellam/Program.hpp>
#include <stdexcept>
#include <string>

#include "Program/ChildRun.hpp"

namespace {

using namespace PellamProgramTest;
using Pellam::ByteString;
using Pellam::HandleStreams::stdOut;
using Pellam::Internal::write;

// Goes through the library's own stdOut(), so short text can still sit in its buffer when the body
// returns or throws; the rows about the final flush depend on that.
void say(const std::string& s) { write(ByteString(s), stdOut()); }

// Writes to stdOut() until it fails (a pipe holds at most 64 KiB or so).
void floodStandardOutput() {
  // 100000 blocks of 4096 bytes come to about 400 MB, far beyond what a pipe holds. The bound
  // still ends the loop if no write ever fails.
  ByteString block(std::string(4096, 'y'));
  for (int i = 0; i < 100000; ++i) write(block, stdOut());
}

struct Case {
  const char* description;
  Stdout mode;
  std::function<int()> body;  // what runMain runs
  // Compared in every mode, so the rows that capture nothing hold an empty string here.
  std::string out;            // expected standard output (when captured)
  std::string err;            // expected standard error
  int status;
};

std::vector<Case> cases() {
  return {
      {"the body's status, after its output", Stdout::Captured,
       [] {
         say("hello\n");
         return 3;
       },
       "hello\n", "", 3},
      {"output still buffered is flushed", Stdout::Captured,
       [] {
         say("a");
         say("b\n");
         return 0;
       },
       "ab\n", "", 0},
      {"a failure after good output: the output, then the message", Stdout::Captured,
       []() -> int {
         say("good line\n");
         throw std::runtime_error("bad record at byte 12");
       },
       "good line\n", "prog: bad record at byte 12\n", 1},
      {"an exception that is no std::exception", Stdout::Captured,
       []() -> int {
         say("before\n");
         throw 42;
       },
       "before\n", "prog: unknown exception\n", 1},
      {"standard output's reader has gone: quiet, status 0", Stdout::ReaderGone,
       [] {
         floodStandardOutput();
         return 5;
       },
       "", "", 0},
      {"the reader went and the output was still buffered: quiet", Stdout::ReaderGone,
       [] {
         say("pending, never written");
         return 0;
       },
       "", "", 0},
      {"standard output is a socket whose peer has gone: quiet, status 0", Stdout::SocketPeerGone,
       [] {
         floodStandardOutput();
         return 5;
       },
       "", "", 0},
      {"the socket's peer went and the output was still buffered: quiet", Stdout::SocketPeerGone,
       [] {
         say("pending, never written");
         return 0;
       },
       "", "", 0},
      {"another pipe broke: that is a failure", Stdout::Captured,
       []() -> int {
         int fds[2];
         if (::pipe2(fds, O_CLOEXEC) != 0) return 99;
         ::close(fds[0]);
         say("before the pipe\n");
         auto toChild = Pellam::HandleStreams::handleToOutputStream(
             Pellam::Handle::adoptDescriptor(fds[1], Pellam::IOMode::Write, "child input"));
         write(ByteString("x"), toChild);
         write(std::nullopt, toChild);
         return 0;
       },
       "before the pipe\n", "prog: child input: write: Broken pipe\n", 1},
      {"the final flush fails: a write error", Stdout::DeviceFull,
       [] {
         say("lost\n");
         return 0;
       },
       "", "prog: <stdout>: write: No space left on device\n", 1},
      {"a failure, and the flush fails too: the first failure is reported", Stdout::DeviceFull,
       []() -> int {
         say("lost\n");
         throw std::runtime_error("corrupt input");
       },
       "", "prog: corrupt input\n", 1},
  };
}

TEST(RunMain, EndsAsAUnixToolDoes) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.description);
    Outcome r = runChild(c.mode, [&] {
      // A writable array, since argv takes char* and a literal is const. The directories must be
      // stripped for messages to start with "prog:".
      char name[] = "/some/where/prog";
      char* argv[] = {name, nullptr};
      return Pellam::Program::runMain(1, argv, c.body);
    });
    // Stops the whole test at a timeout, while the EXPECT checks below let the remaining rows run.
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(RunMain, VoidBodyMeansSuccess) {
  Outcome r = runChild(Stdout::Captured, [] {
    char name[] = "prog";
    char* argv[] = {name, nullptr};
    return Pellam::Program::runMain(1, argv, [] { say("done\n"); });
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "done\n");
}

TEST(RunMain, ProgramNameIsTheLastPathComponent) {
  struct Row {
    std::vector<std::string> argv;
    std::string expected;
  };
  for (const Row& row : std::vector<Row>{{{"/usr/bin/tool"}, "tool"},
                                         {{"tool"}, "tool"},
                                         {{"./a/b"}, "b"},
                                         {{""}, "program"},
                                         {{}, "program"}}) {
    std::vector<char*> argv;
    for (const std::string& a : row.argv) argv.push_back(const_cast<char*>(a.c_str()));
    // The terminator is not counted in argc: the row with no arguments passes argc 0 and an argv
    // whose first entry is null, and expects the fallback "program".
    argv.push_back(nullptr);
    EXPECT_EQ(Pellam::Program::programName(static_cast<int>(row.argv.size()), argv.data()),
              row.expected);
  }
}

}  // namespace
