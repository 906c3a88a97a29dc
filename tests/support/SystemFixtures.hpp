// Test fixtures for code that touches the operating system: counts of this
// process's open descriptors and threads, a scratch directory removed
// afterwards (ScratchDirectory.hpp), and a check that no child process is
// left unreaped.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/ScratchDirectory.hpp"

namespace PellamTest {

inline int openDescriptorCount() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

inline int rawThreadCount() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ++n;
  return n;
}

// Waits until `done` holds or `limit` has passed, checking every
// millisecond or so; returns whether it held.
template <class Condition>
bool waitUntil(Condition done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// waitUntil with a bound (a minute) that only keeps a fault from hanging the
// run: on a loaded machine with two cores, under a sanitizer, a child or a
// thread can take seconds to end, and a check that holds in the end passes.
template <class Condition>
bool waitBriefly(Condition done) {
  return waitUntil(done, std::chrono::minutes(1));
}

inline int threadCount() {
  // Sanitizer runtimes start a helper thread of their own with the first
  // thread the program starts; start one here so that it is already counted.
  // A joined thread can stay listed in /proc/self/task for a moment after
  // join returns, so the warm-up waits until its own thread has left the
  // list: otherwise the first count would include it.
  static const bool warmedUp = [] {
    std::atomic<bool> release{false};
    std::thread warmUp([&] {
      while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    int whileRunning = rawThreadCount();
    release = true;
    warmUp.join();
    // Only a better first count hangs on it: a few seconds are enough.
    waitUntil([&] { return rawThreadCount() < whileRunning; }, std::chrono::seconds(5));
    return true;
  }();
  (void)warmedUp;
  return rawThreadCount();
}

// The thread count once it has dropped to at most `expected`, or when
// waitBriefly gives up: a thread that has been joined or has returned may
// take a moment to leave /proc/self/task. Callers compare with at most, not exactly:
// a thread of an earlier test may still have been leaving when `expected`
// was counted.
inline int settledThreadCount(int expected) {
  int n = threadCount();
  waitBriefly([&] { return (n = threadCount()) <= expected; });
  return n;
}

// A child's exit status exists only while SIGCHLD is not ignored: when it
// is, the kernel reaps every child at once, and waiting for one fails with
// ECHILD. And a command run under an ignored SIGPIPE (cat in a pipeline the
// tool tests build) complains of a broken pipe where it would have ended
// quietly. An ignored signal stays ignored across exec, so a test run
// started by a program that ignores either would fail for no fault of ours;
// the tests put both defaults back before any test runs.
inline const bool childAndPipeSignalsAtDefault = [] {
  for (int signal : {SIGCHLD, SIGPIPE}) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
      ::signal(signal, SIG_DFL);
  }
  return true;
}();

// True when this process has no child, running or zombie. It only looks
// (WNOWAIT): reaping here would take the exit of a child from the library,
// whose reaper or handle may be about to reap it.
inline bool noChildren() {
  siginfo_t info{};
  errno = 0;
  return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD;
}

// The children of this process, running or zombie, as the kernel lists
// them per thread (empty where the kernel has no such list).
inline std::vector<pid_t> childPids() {
  std::vector<pid_t> pids;
  std::error_code ignored;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ignored)) {
    std::ifstream list(task.path() / "children");
    for (pid_t pid; list >> pid;) pids.push_back(pid);
  }
  return pids;
}

// noChildren(), given time for children whose handles were dropped to end
// and be reaped by the library. A child still left is reported, then killed
// and reaped here, so that it is not blamed on the tests that follow.
inline bool noChildrenSoon() {
  if (waitBriefly(noChildren)) return true;
  for (pid_t pid : childPids()) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  return false;
}

// Deterministic bytes that are not all alike, so a misplaced block shows.
inline std::string patternBytes(std::size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// Fails the test if it leaves a descriptor open, a thread running or a
// child unreaped.
class SystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    descriptorsBefore_ = openDescriptorCount();
    threadsBefore_ = threadCount();
  }
  // Children first: reaping a child whose handle was dropped is the last
  // thing the library's reaper thread does before it closes its
  // descriptors and ends. The descriptors are given time too: a reaper
  // already running for an earlier test's child keeps running, and closes
  // the descriptor it watched this test's child with just after the reap.
  void TearDown() override {
    EXPECT_TRUE(noChildrenSoon()) << "child process left unreaped";
    EXPECT_LE(settledThreadCount(threadsBefore_), threadsBefore_) << "thread left running";
    int descriptors = openDescriptorCount();
    waitBriefly([&] { return (descriptors = openDescriptorCount()) <= descriptorsBefore_; });
    EXPECT_LE(descriptors, descriptorsBefore_) << "descriptor leaked";
  }

 private:
  int descriptorsBefore_ = 0;
  int threadsBefore_ = 0;
};

}  // namespace PellamTest
