// Runs a child (a forked copy of this process running a function, or a
// program) with its standard output captured, sent to a pipe that has no
// reader or a socket whose peer has closed, or sent to /dev/full, and its standard error captured;
// waits at most a time limit, then kills it, so a hang fails the test instead of blocking it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/SystemFixtures.hpp"

namespace PellamProgramTest {

enum class Stdout { Captured, ReaderGone, SocketPeerGone, DeviceFull };

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal
  bool timedOut = false;
};

// Forks; the child sets up descriptors 1 and 2 and calls `child`, whose
// result is its exit status (it never returns into the test framework).
// Everything the child needs is prepared before the fork.
inline Outcome runChild(Stdout mode, const std::function<int()>& child,
                        std::chrono::seconds limit = std::chrono::seconds(60)) {
  PellamTest::ScratchDirectory dir;
  std::string outPath = (dir / "out").string(), errPath = (dir / "err").string();
  int pipeFds[2] = {-1, -1};
  if (mode == Stdout::ReaderGone) {
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    ::close(pipeFds[0]);  // no reader from the start: the first write meets EPIPE
  } else if (mode == Stdout::SocketPeerGone) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pipeFds) != 0)
      throw std::runtime_error("socketpair failed");
    ::close(pipeFds[0]);  // the peer has gone, with nothing unread: a hang-up, no error
  }
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int out = mode == Stdout::Captured ? ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)
              : mode == Stdout::DeviceFull ? ::open("/dev/full", O_WRONLY)
                                           : pipeFds[1];
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(125);
    int status = 126;
    try {
      status = child();
    } catch (...) {
    }
    ::_exit(status);
  }
  if (pipeFds[1] >= 0) ::close(pipeFds[1]);
  Outcome r;
  auto deadline = std::chrono::steady_clock::now() + limit;
  int raw = 0;
  while (::waitpid(pid, &raw, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      r.timedOut = true;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &raw, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  if (mode == Stdout::Captured) r.out = PellamTest::readFile(outPath);
  r.err = PellamTest::readFile(errPath);
  return r;
}

// Runs the program at `argv[0]` with those arguments.
inline Outcome runProgram(const std::vector<std::string>& argv, Stdout mode,
                          std::chrono::seconds limit = std::chrono::seconds(60)) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  return runChild(
      mode,
      [&] {
        ::execv(args[0], args.data());
        return 127;
      },
      limit);
}

}  // namespace PellamProgramTest
