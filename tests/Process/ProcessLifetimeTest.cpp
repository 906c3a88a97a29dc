// What becomes of a child whose handle is dropped, and signals to a child's
// process group.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pellam/Internal/Primitives.hpp>
#include <pellam/Process.hpp>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "support/SystemFixtures.hpp"

namespace {

using Pellam::ByteString;
using Pellam::ExitStatus;
namespace Internal = Pellam::Internal;
namespace Process = Pellam::Process;

// The state letter of /proc/<pid>/stat ('Z' for a zombie), or 0 once the
// process is gone altogether (reaped).
char processState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all;
  if (!std::getline(stat, all)) return 0;
  auto close = all.rfind(')');
  return close == std::string::npos || close + 2 >= all.size() ? '?' : all[close + 2];
}

std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

class ProcessLifetimeTest : public PellamTest::SystemTest {};

TEST_F(ProcessLifetimeTest, ADroppedHandleLetsTheChildFinishItsWorkAndReapsIt) {
  PellamTest::ScratchDirectory dir;
  std::filesystem::path result = dir / "f";
  pid_t pid;
  {
    // Dropping the streams closes its input, so cat ends; the rest of the
    // work comes after every handle has gone.
    auto child = Process::runInteractiveCommand("cat >/dev/null; sleep .5; echo finished > " +
                                                quoted(result));
    pid = child._process.pid();
  }
  EXPECT_TRUE(PellamTest::waitBriefly([&] { return PellamTest::readFile(result) == "finished\n"; }))
      << "the child was stopped";
  EXPECT_TRUE(PellamTest::waitBriefly([&] { return processState(pid) == 0; }))
      << "state " << processState(pid) << ": the child was not reaped";
}

TEST_F(ProcessLifetimeTest, ManyDroppedChildrenAreAllReapedAndTheReaperEnds) {
  // Some end before their handle goes, some after; the fixture checks that
  // no child, no thread and no descriptor of the reaper is left.
  std::vector<pid_t> pids;
  for (int i = 0; i < 40; ++i) {
    auto child = Process::runInteractiveCommand(i % 2 ? "exit 0" : "sleep 0.2");
    if (i % 4 == 1) {
      ASSERT_TRUE(PellamTest::waitBriefly([&] { return child._process.hasExited(); }));
    }
    pids.push_back(child._process.pid());
  }
  for (pid_t pid : pids) {
    EXPECT_TRUE(PellamTest::waitBriefly([&] { return processState(pid) == 0; })) << pid;
  }
}

TEST_F(ProcessLifetimeTest, AChildThatHasExitedIsReapedWhenItsHandleGoes) {
  pid_t pid;
  {
    auto child = Process::runInteractiveCommand("exit 4");
    pid = child._process.pid();
    ASSERT_TRUE(PellamTest::waitBriefly([&] { return child._process.hasExited(); }));
    EXPECT_EQ(processState(pid), 'Z') << "hasExited does not reap";
  }
  EXPECT_EQ(processState(pid), 0);
}

TEST_F(ProcessLifetimeTest, HasExitedLeavesTheStatusToWait) {
  auto child = Process::runInteractiveCommand("exit 5");
  ASSERT_TRUE(PellamTest::waitBriefly([&] { return child._process.hasExited(); }));
  EXPECT_TRUE(child._process.hasExited());
  EXPECT_EQ(child._process.wait(), (ExitStatus{5, 0}));
  EXPECT_TRUE(child._process.hasExited());
}

TEST_F(ProcessLifetimeTest, SignalGroupReachesTheChildsOwnChildren) {
  Process::ProcessOptions options;
  options._newProcessGroup = true;
  auto [in, out, err, process] =
      Process::runInteractiveCommandExt("sleep 100 & echo $!; wait", options);
  ASSERT_TRUE(process.leadsProcessGroup());
  std::string line;
  while (line.find('\n') == std::string::npos) {
    auto chunk = Internal::read(out);
    ASSERT_TRUE(chunk);
    line += chunk->view();
  }
  pid_t grandchild = std::stoi(line);
  EXPECT_EQ(::getpgid(grandchild), process.pid());
  process.signalGroup(SIGTERM);
  EXPECT_EQ(process.wait(), (ExitStatus{0, SIGTERM}));
  // The grandchild is not ours to reap: it is gone or a zombie of another parent.
  EXPECT_TRUE(PellamTest::waitBriefly([&] {
    char s = processState(grandchild);
    return s == 0 || s == 'Z';
  }));
  EXPECT_NO_THROW(process.signalGroup(SIGTERM)) << "nothing is sent after the reap";
}

TEST_F(ProcessLifetimeTest, SignalGroupNeedsAGroupOfItsOwn) {
  auto child = Process::runInteractiveProcess("sleep", {"100"});
  EXPECT_FALSE(child._process.leadsProcessGroup());
  EXPECT_EQ(::getpgid(child._process.pid()), ::getpgrp())
      << "by default the child stays in our group";
  EXPECT_THROW(child._process.signalGroup(SIGTERM), std::logic_error);
  child._process.terminate();
  EXPECT_EQ(child._process.wait(), (ExitStatus{0, SIGTERM}));
}

// Under an ignored SIGCHLD the kernel reaps children on exit and their
// statuses are gone; waiting says so rather than only "No child
// processes". The disposition is the process's, so the check runs in a
// death-test child, a fresh copy of this program.
TEST(ProcessWait, UnderAnIgnoredSigchldTheErrorSaysWhyTheStatusIsGone) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::signal(SIGCHLD, SIG_IGN);
        auto child = Process::runInteractiveCommand("exit 3");
        try {
          child._process.wait();
        } catch (const std::system_error& e) {
          const bool says = e.code().value() == ECHILD &&
                            std::string(e.what()).find("ignores SIGCHLD") != std::string::npos;
          std::_Exit(says ? 0 : 1);
        }
        std::_Exit(2);  // the status came back after all
      },
      ::testing::ExitedWithCode(0), "");
}

// A child starts with no signal blocked and SIGPIPE at its default, whatever
// the spawning thread has: a program that blocks SIGTERM (to read it from a
// signalfd) can still terminate() its children, and `yes | head -n 1` ends
// quietly under an ignored SIGPIPE. Other ignored signals stay ignored. The
// dispositions are the process's, so this runs in a death-test child; an
// alarm ends it if terminate() has no effect.
// Runs in the death-test child: exits 0 when every check holds.
[[noreturn]] void startChildrenUnderBlockedAndIgnoredSignals() {
  ::alarm(20);
  sigset_t blocked;
  ::sigemptyset(&blocked);
  ::sigaddset(&blocked, SIGTERM);
  ::sigaddset(&blocked, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGHUP, SIG_IGN);
  const auto shell =
      Process::runCommandAndCollect("grep -E '^Sig(Blk|Ign):' /proc/self/status; yes | head -n 1");
  const std::string out = shell._stdOut.toString();
  const auto mask = [&](const char* name) {
    const std::size_t at = out.find(name);
    return at == std::string::npos ? ~0ull : std::stoull(out.substr(at + 7), nullptr, 16);
  };
  const unsigned long long bit = 1;
  const bool nothingBlocked = mask("SigBlk:") == 0;
  const bool pipeDefault = (mask("SigIgn:") & (bit << (SIGPIPE - 1))) == 0;
  const bool hangupStillIgnored = (mask("SigIgn:") & (bit << (SIGHUP - 1))) != 0;
  const bool quietPipeline = shell._stdErr.empty() && shell._status == ExitStatus{0, 0};

  auto sleeper = Process::runInteractiveCommand("exec sleep 30");
  sleeper._process.terminate();
  const bool terminated = sleeper._process.wait() == ExitStatus{0, SIGTERM};
  const bool all =
      nothingBlocked && pipeDefault && hangupStillIgnored && quietPipeline && terminated;
  std::_Exit(all ? 0 : 1);
}

TEST(ProcessSignals, AChildStartsWithNothingBlockedAndSigpipeAtItsDefault) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(startChildrenUnderBlockedAndIgnoredSignals(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
