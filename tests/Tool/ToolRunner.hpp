// Runs the pellam tool (or a reference Unix tool) through /bin/sh with
// files made by the test, and captures its standard output, standard error
// and exit status. Every run has a time bound: a command that hangs is
// stopped (its whole process group) and the test fails there, naming the
// command, the processes still running and what they had printed, so a
// hang fails the test instead of blocking the run.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "support/SystemFixtures.hpp"

namespace PellamToolTest {

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal; kTimedOut when the bound was hit
  bool timedOut = false;
};

// The status of a run stopped at its bound (timeout(1)'s, which commands
// run inside the scripts use too).
constexpr int kTimedOut = 124;

// The default bound of a run. The commands take well under a second each,
// the longest a few seconds under AddressSanitizer; the bound leaves room
// for a machine loaded many times over, and stays below the bound of the
// whole test executable (tests/CMakeLists.txt), so that a hang is named
// here rather than there.
constexpr int kDefaultBoundSeconds = 150;

inline std::string slurp(const std::filesystem::path& p) { return PellamTest::readFile(p); }

// A scratch directory (support/ScratchDirectory.hpp), removed with everything
// in it at the end of the test, and the tool run inside it.
class Scratch {
 public:
  std::string file(const std::string& name, const std::string& content) const {
    std::filesystem::path p = dir_ / name;
    PellamTest::writeFile(p, content);
    return p.string();
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Runs `command` with sh; the tool is $PELLAM, the scratch dir the cwd.
  // After `seconds` the command's process group gets SIGTERM, and SIGKILL
  // five seconds later; the test then fails, saying what was still running.
  Outcome run(const std::string& command, int seconds = kDefaultBoundSeconds) const {
    std::string out = path(".out"), err = path(".err"), script = path(".cmd");
    std::ofstream(script, std::ios::binary) << "export PELLAM='" PELLAM_TOOL_PATH "' LC_ALL=C\n"
                                            << command << "\n";
    Outcome r;
    int raw = 0;
    pid_t pid = ::fork();
    if (pid < 0) {
      ADD_FAILURE() << "fork failed for: " << command;
      return r;
    }
    if (pid == 0) {
      // A group of its own, so that a stop reaches everything it started
      // (but the commands that make groups of their own).
      ::setpgid(0, 0);
      int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 ||
          ::chdir(dir_.path().c_str()) != 0)
        ::_exit(125);
      ::execl("/bin/sh", "sh", script.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::setpgid(pid, pid);  // as the child does: whichever runs first
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    Clock::time_point deadline = start + std::chrono::seconds(seconds);
    std::string running;  // what was still running at the bound
    for (;;) {
      pid_t done = ::waitpid(pid, &raw, WNOHANG);
      if (done == pid || (done < 0 && errno != EINTR)) break;
      if (Clock::now() >= deadline) {
        if (!r.timedOut) {
          r.timedOut = true;
          running = groupProcesses(pid);
          ::kill(-pid, SIGTERM);
          ::kill(-pid, SIGCONT);
          deadline = Clock::now() + std::chrono::seconds(5);
        } else {
          ::kill(-pid, SIGKILL);
          while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
          }
          break;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (r.timedOut) ::kill(-pid, SIGKILL);  // whatever of the group outlived its shell
    r.out = slurp(out);
    r.err = slurp(err);
    r.status = r.timedOut         ? kTimedOut
               : WIFEXITED(raw)   ? WEXITSTATUS(raw)
               : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw)
                                  : -1;
    if (r.timedOut) {
      ADD_FAILURE() << "stopped after " << seconds << " s: " << command
                    << "\nstill running then (pid state command):\n"
                    << running << "standard output so far (" << r.out.size() << " bytes, the last "
                    << "2000 at most):\n"
                    << tail(r.out) << "\nstandard error so far:\n"
                    << tail(r.err);
    }
    return r;
  }

 private:
  static std::string tail(const std::string& s) {
    return s.size() <= 2000 ? s : "..." + s.substr(s.size() - 2000);
  }

  // The processes of group `group`: pid, state and command line, a line
  // each.
  static std::string groupProcesses(pid_t group) {
    std::string list;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
      std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::string stat = slurp(entry.path() / "stat");
      std::size_t close = stat.rfind(')');
      if (close == std::string::npos) continue;
      char state = 0;
      long parent = 0, pgrp = 0;
      if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", &state, &parent, &pgrp) != 3 ||
          pgrp != group)
        continue;
      std::string args = slurp(entry.path() / "cmdline");
      for (char& c : args) {
        if (c == '\0') c = ' ';
      }
      list += name + " " + state + " " + args + "\n";
    }
    return list;
  }

  PellamTest::ScratchDirectory dir_;
};

}  // namespace PellamToolTest
