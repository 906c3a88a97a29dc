// runAndCollect and where a child's standard error goes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <pellam/Internal/Primitives.hpp>
#include <pellam/Process.hpp>
#include <string>

#include "support/Draining.hpp"
#include "support/SystemFixtures.hpp"

namespace {

using Pellam::ByteString;
using Pellam::ExitStatus;
using Pellam::InputStream;
namespace Internal = Pellam::Internal;
namespace Process = Pellam::Process;
using Process::StdErrMode;

// Sends this process's standard error to a file while it lives.
class CapturedStdErr {
 public:
  explicit CapturedStdErr(const std::filesystem::path& file) : file_(file) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    saved_ = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~CapturedStdErr() { restore(); }
  std::string text() {
    restore();
    return PellamTest::readFile(file_);
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  std::filesystem::path file_;
  int saved_ = -1;
};

class CollectTest : public PellamTest::SystemTest {};

struct ModeCase {
  const char* name;
  StdErrMode mode;
  const char* out;        // what the child's standard output stream carries
  const char* err;        // what its standard error stream carries
  const char* parentErr;  // what reaches our own standard error
};

class StdErrModes : public CollectTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(StdErrModes, TheChildsErrorsGoWhereTheOptionsSay) {
  const ModeCase& c = GetParam();
  PellamTest::ScratchDirectory dir;
  Process::ProcessOptions options;
  options._stdErr = c.mode;
  const std::string script = "echo out; echo err >&2; echo more";
  {
    CapturedStdErr parent(dir / "stderr");
    auto [in, out, err, process] = Process::runInteractiveCommandExt(script, options);
    EXPECT_EQ(PellamTest::drainBytes(out), c.out);
    EXPECT_EQ(PellamTest::drainBytes(err), c.err);
    EXPECT_TRUE(process.wait().success());
    EXPECT_EQ(parent.text(), c.parentErr) << "streams";
  }
  {
    CapturedStdErr parent(dir / "stderr");
    Process::ProcessOutput r = Process::runCommandAndCollect(script, ByteString(), options);
    EXPECT_EQ(r._stdOut.view(), c.out);
    EXPECT_EQ(r._stdErr.view(), c.err);
    EXPECT_TRUE(r._status.success());
    EXPECT_EQ(parent.text(), c.parentErr) << "runCommandAndCollect";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StdErrModes,
    ::testing::Values(ModeCase{"Pipe", StdErrMode::Pipe, "out\nmore\n", "err\n", ""},
                      ModeCase{"Inherit", StdErrMode::Inherit, "out\nmore\n", "", "err\n"},
                      ModeCase{"Discard", StdErrMode::Discard, "out\nmore\n", "", ""},
                      ModeCase{"ToStdOut", StdErrMode::ToStdOut, "out\nerr\nmore\n", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CollectTest, TenMebibytesEachWayCannotDeadlock) {
  // The child fills its error pipe before it reads a byte of input, then
  // echoes the input, then writes as much again to standard error: every
  // pipe is full at some point while another one waits.
  const std::size_t n = 10 << 20;
  std::string input = PellamTest::patternBytes(n);
  Process::ProcessOutput r = Process::runCommandAndCollect("head -c " + std::to_string(n) +
                                                               " /dev/zero >&2; cat; head -c " +
                                                               std::to_string(n) + " /dev/zero >&2",
                                                           ByteString(input));
  EXPECT_EQ(r._status, (ExitStatus{0, 0}));
  EXPECT_TRUE(r._stdOut.view() == input) << "got " << r._stdOut.size() << " bytes";
  EXPECT_EQ(r._stdErr.size(), static_cast<std::int64_t>(2 * n));
  EXPECT_EQ(r._stdErr.view().find_first_not_of('\0'), std::string_view::npos);
}

TEST_F(CollectTest, StatusOfAFailingOrKilledChild) {
  Process::ProcessOutput failed =
      Process::runCommandAndCollect("echo partial; echo oops >&2; exit 3");
  EXPECT_EQ(failed._status, (ExitStatus{3, 0}));
  EXPECT_EQ(failed._stdOut.view(), "partial\n");
  EXPECT_EQ(failed._stdErr.view(), "oops\n");
  EXPECT_EQ(Process::runCommandAndCollect("kill -KILL $$")._status, (ExitStatus{0, SIGKILL}));
  EXPECT_EQ(Process::runAndCollect("false", {})._status, (ExitStatus{1, 0}));
}

// Under an ignored SIGCHLD the kernel reaps the child on exit: its status
// is lost, but what it wrote is returned, with a status that says it is
// unknown. The disposition is the process's, so this runs in a death-test
// child; its exit code names the first check that failed.
TEST(CollectUnderIgnoredSigchld, TheOutputIsReturnedAndTheStatusIsUnknown) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::signal(SIGCHLD, SIG_IGN);
        const std::string script = "head -c 3000000 /dev/zero; echo lost >&2; exit 3";
        int check = 10;
        for (const Process::ProcessOutput& r :
             {Process::runCommandAndCollect(script),
              Process::runAndCollect("/bin/sh", {"-c", script}, ByteString("input"))}) {
          if (r._stdOut.size() != 3000000) std::_Exit(check + 1);
          if (r._stdErr.view() != "lost\n") std::_Exit(check + 2);
          if (r._status != (ExitStatus{0, 0, false}) || r._status.success()) std::_Exit(check + 3);
          check += 10;
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(CollectTest, AChildThatDoesNotReadItsInputIsNoError) {
  // 10 MiB cannot all fit in the pipe: the child's exit makes the rest fail
  // with EPIPE, which is dropped, not thrown (and no SIGPIPE kills us).
  Process::ProcessOutput r = Process::runCommandAndCollect(
      "echo not reading", ByteString(PellamTest::patternBytes(10 << 20)));
  EXPECT_EQ(r._status, (ExitStatus{0, 0}));
  EXPECT_EQ(r._stdOut.view(), "not reading\n");
  // One that closes its outputs early is still fed all of its input.
  Process::ProcessOutput counted = Process::runCommandAndCollect(
      "exec 3>&1 >&- 2>&-; wc -c >&3", ByteString(PellamTest::patternBytes(1 << 20)));
  EXPECT_EQ(counted._stdOut.view(), std::to_string(1 << 20) + "\n");
}

TEST_F(CollectTest, AProgramThatDoesNotExistIsNamed) {
  try {
    Process::runAndCollect("/pellam-no-such-directory/program", {"x"}, ByteString("input"));
    ADD_FAILURE() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory) << e.what();
    EXPECT_NE(std::string(e.what()).find("/pellam-no-such-directory/program"), std::string::npos)
        << e.what();
  }
  // Searched on PATH, the error is EACCES instead where a directory on it
  // cannot be searched (another user's PATH, inherited with sudo or su).
  try {
    Process::runAndCollect("pellam-no-such-program", {"x"}, ByteString("input"));
    ADD_FAILURE() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_TRUE(e.code() == std::errc::no_such_file_or_directory ||
                e.code() == std::errc::permission_denied)
        << e.what();
    EXPECT_NE(std::string(e.what()).find("pellam-no-such-program"), std::string::npos) << e.what();
  }
  Process::ProcessOptions elsewhere;
  elsewhere._directory = "/pellam-no-such-directory";
  EXPECT_THROW(Process::runAndCollect("true", {}, ByteString(), elsewhere), std::system_error);
}

TEST_F(CollectTest, DirectoryAndEnvironmentReachTheChild) {
  PellamTest::ScratchDirectory dir;
  Process::ProcessOptions options;
  options._directory = dir.path();
  options._environment = Process::Environment{{"GREETING", "hi"}};
  Process::ProcessOutput r =
      Process::runAndCollect("/bin/sh", {"-c", "pwd; echo $GREETING"}, ByteString(), options);
  EXPECT_EQ(r._stdOut.view(), std::filesystem::canonical(dir.path()).string() + "\nhi\n");
}

}  // namespace
