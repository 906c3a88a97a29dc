/*
 * Runs real children such as cat, sh, ls and sleep through the streams and handle that the library
 * returns, and checks what comes out at each end. The usual path is to write chunks to the input,
 * end it with std::nullopt, drain output and error, then wait for the status. That order matters,
 * since a child like cat ends only once its input is closed, and draining its output before that
 * would block. The tests share nothing but their fixture, which looks for descriptors and children
 * left behind.
 */
#include <pellam/Internal/Primitives.hpp>
#include <pellam/Process.hpp>

#include "support/Draining.hpp"
#include "support/SystemFixtures.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace {

using Pellam::ByteString;
using Pellam::ExitStatus;
using Pellam::InputStream;
namespace Internal = Pellam::Internal;
namespace Process = Pellam::Process;

class ProcessStreamsTest : public PellamTest::SystemTest {};

TEST_F(ProcessStreamsTest, CatEchoesItsInputThenEnds) {
  auto [in, out, err, process] = Process::runInteractiveProcess("cat", {});
  Internal::write(ByteString("hello, child"), in);
  Internal::write(std::nullopt, in);
  EXPECT_EQ(PellamTest::drainBytes(out), "hello, child");
  EXPECT_FALSE(Internal::read(out));
  EXPECT_EQ(PellamTest::drainBytes(err), "");
  EXPECT_FALSE(Internal::read(err)) << "a second read after the end is still the end";
  EXPECT_TRUE(process.wait().success());
}

TEST_F(ProcessStreamsTest, TenMebibytesRoundTripWhileAnotherThreadReads) {
  std::string data = PellamTest::patternBytes(10 << 20);
  auto [in, out, err, process] = Process::runInteractiveCommand("cat; echo finished >&2");
  std::string echoed, errors;
  // Without readers cat would stop reading once its output pipe was full, and the writes below
  // would block for good. Each thread holds its own copy of the stream handle but fills a string
  // of this function, so the strings may be read only after the joins.
  std::thread reader([&, out = out] { echoed = PellamTest::drainBytes(out); });
  std::thread errorReader([&, err = err] { errors = PellamTest::drainBytes(err); });
  // 10 MiB is 10485760 bytes, so this writes 209 chunks of 50000 and a last one of 35760, which
  // substr cuts short by itself.
  for (std::size_t at = 0; at < data.size(); at += 50000)
    Internal::write(ByteString(data.substr(at, 50000)), in);
  Internal::write(std::nullopt, in);
  reader.join();
  errorReader.join();
  EXPECT_TRUE(echoed == data) << "got " << echoed.size() << " of " << data.size() << " bytes";
  EXPECT_EQ(errors, "finished\n");
  EXPECT_EQ(process.wait(), (ExitStatus{0, 0}));
}

TEST_F(ProcessStreamsTest, AReaderThatStopsEarlyLeavesNothingBehind) {
  pid_t pid;
  {
    auto [in, out, err, process] = Process::runInteractiveProcess("cat", {"/dev/zero"});
    pid = process.pid();
    // /dev/zero has no end, so cat is still in the middle of its output after these reads and
    // cannot finish on its own.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(Internal::read(out));
    // Dropping the streams closes the pipes: cat dies of SIGPIPE on its next
    // write, and the library reaps it.
  }
  // Signal 0 sends nothing and only asks whether the pid exists. It still succeeds for a zombie,
  // so -1 here means reaped, not merely dead.
  EXPECT_TRUE(PellamTest::waitBriefly([&] { return ::kill(pid, 0) == -1; }))
      << "the child was reaped";
}

TEST_F(ProcessStreamsTest, WritingToAChildThatExitedThrowsEpipe) {
  auto [in, out, err, process] = Process::runInteractiveCommand("exit 3");
  // Waiting first makes sure the reading end of the pipe has gone with the child. A write before
  // that could fit in the pipe's buffer and succeed.
  EXPECT_EQ(process.wait(), (ExitStatus{3, 0}));
  try {
    Internal::write(ByteString("nobody reads this"), in);
    ADD_FAILURE() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::broken_pipe);
  }
}

TEST_F(ProcessStreamsTest, EndOfInputClosesTheChildsStdinOnceAndLaterWritesAreIgnored) {
  auto [in, out, err, process] = Process::runInteractiveCommand("cat; echo eof-seen");
  Internal::write(ByteString("a"), in);
  Internal::write(std::nullopt, in);
  // This second end and the chunk after it must have no effect: the output holds a single "a", and
  // echo runs only after cat has met the end.
  Internal::write(std::nullopt, in);
  Internal::write(ByteString("ignored"), in);
  EXPECT_EQ(PellamTest::drainBytes(out), "aeof-seen\n");
  EXPECT_TRUE(process.wait().success());
}

TEST_F(ProcessStreamsTest, PushedBackChunksComeBeforeTheChildsOutput) {
  auto [in, out, err, process] = Process::runInteractiveCommand("echo child");
  Internal::unRead(ByteString("mine "), out);
  EXPECT_EQ(PellamTest::drainBytes(out), "mine child\n");
  process.wait();
}

TEST_F(ProcessStreamsTest, DirectoryAndEnvironmentReachTheChild) {
  PellamTest::ScratchDirectory dir;
  // The given environment replaces ours instead of adding to it: HOME is not in it, so the shell
  // falls back to "no-home".
  auto [in, out, err, process] = Process::runInteractiveProcess(
      "/bin/sh", {"-c", "pwd; echo \"$GREETING\"; echo ${HOME:-no-home}"}, dir.path(),
      Process::Environment{{"GREETING", "hi there"}});
  std::string expected = std::filesystem::canonical(dir.path()).string() + "\nhi there\nno-home\n";
  EXPECT_EQ(PellamTest::drainBytes(out), expected);
  EXPECT_TRUE(process.wait().success());
}

TEST_F(ProcessStreamsTest, TheChildGetsNoDescriptorButItsThreePipes) {
  // Deliberately without close-on-exec: the library must not pass it on.
  // Made from a descriptor of its own: standard input may be closed.
  struct Leaky {
    int fd = -1;
    ~Leaky() {
      if (fd >= 0) ::close(fd);
    }
  } leaky;
  {
    int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(devNull, 0);
    // F_DUPFD takes the lowest free number from 20 up and leaves close-on-exec clear on the copy,
    // so the number cannot be mistaken for one of the child's pipes.
    leaky.fd = ::fcntl(devNull, F_DUPFD, 20);
    ::close(devNull);
  }
  ASSERT_GE(leaky.fd, 20);
  // ls lists its own descriptors; the one it reads the directory with
  // refers to /proc/<pid>/fd and is not the parent's.
  auto [in, out, err, process] = Process::runInteractiveProcess("ls", {"-l", "/proc/self/fd/"});
  std::istringstream lines(PellamTest::drainBytes(out));
  std::set<std::string> fds;
  for (std::string line; std::getline(lines, line);) {
    auto arrow = line.find(" -> ");
    if (arrow == std::string::npos || line.ends_with("/fd")) continue;
    // In "... 00:00 2 -> pipe:[77]" the arrow match begins at the blank after the 2, so the search
    // starts one before it, finds the blank ahead of the 2 and yields "2".
    auto start = line.rfind(' ', arrow - 1) + 1;
    fds.insert(line.substr(start, arrow - start));
  }
  process.wait();
  EXPECT_EQ(fds, (std::set<std::string>{"0", "1", "2"}));
}

TEST_F(ProcessStreamsTest, FailuresToStartThrowAndLeaveNothingBehind) {
  PellamTest::ScratchDirectory dir;
  try {
    Process::runInteractiveProcess("/pellam-no-such-directory/program", {"x"});
    ADD_FAILURE() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory) << e.what();
    EXPECT_NE(std::string(e.what()).find("/pellam-no-such-directory/program"), std::string::npos);
  }
  // Searched on PATH: EACCES where a directory on it cannot be searched.
  try {
    Process::runInteractiveProcess("pellam-no-such-program", {"x"});
    ADD_FAILURE() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_TRUE(e.code() == std::errc::no_such_file_or_directory ||
                e.code() == std::errc::permission_denied)
        << e.what();
    EXPECT_NE(std::string(e.what()).find("pellam-no-such-program"), std::string::npos);
  }
  // Here the program can be found but its working directory cannot; that too must come from the
  // starting call, not as an exit status.
  try {
    Process::runInteractiveProcess("cat", {}, dir / "missing");
    ADD_FAILURE() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory) << e.what();
  }
  // The fixture checks that no descriptor and no child remain.
}

TEST_F(ProcessStreamsTest, ProcessHandleWaitsPollsAndTerminates) {
  auto [in, out, err, process] = Process::runInteractiveProcess("sleep", {"100"});
  EXPECT_FALSE(process.tryWait());
  // An exception that left the thread's function would end the whole test program, hence the
  // catch.
  std::thread waiter([p = process] {
    try {
      EXPECT_EQ(Pellam::ProcessHandle(p).wait(), (ExitStatus{0, SIGTERM}));
    } catch (const std::exception& e) {
      ADD_FAILURE() << "wait in another thread: " << e.what();
    }
  });
  // Gives the waiter time to block. If it starts later the test still passes, only without the
  // overlap.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  process.terminate();  // while another thread is blocked in wait()
  waiter.join();
  // The kernel hands out a status once, and the waiter's copy of the handle has taken it, so both
  // calls must answer from a status the copies share.
  EXPECT_EQ(process.tryWait(), (ExitStatus{0, SIGTERM}));
  EXPECT_EQ(process.wait(), (ExitStatus{0, SIGTERM}));
  EXPECT_NO_THROW(process.terminate()) << "no signal after the reap";
}

}  // namespace
