// Keeps a write to a pipe from killing the process with SIGPIPE, without
// touching the process's signal dispositions.
//
// While a guard lives, SIGPIPE is blocked in the calling thread. A write to
// a pipe without a reader then leaves a SIGPIPE pending for this thread: it
// fails with EPIPE, or, when the reader went away in the middle of the write,
// returns the part it wrote and the next write fails. The destructor takes
// any SIGPIPE that became pending off again (sigtimedwait with a zero
// timeout), unless one was already pending before the guard, which belongs
// to someone else, and then restores the thread's signal mask.
#pragma once

#include <pthread.h>

#include <cerrno>
#include <csignal>
#include <ctime>

namespace Pellam::detail {

class SigPipeGuard {
 public:
  SigPipeGuard() noexcept {
    sigemptyset(&pipeOnly_);
    sigaddset(&pipeOnly_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly_, &saved_);
    sigset_t pending;
    sigemptyset(&pending);
    wasPending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigPipeGuard() {
    consume();
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
  }
  SigPipeGuard(const SigPipeGuard&) = delete;
  SigPipeGuard& operator=(const SigPipeGuard&) = delete;

  // Takes a SIGPIPE raised while the guard lived; preserves errno.
  void consume() noexcept {
    if (wasPending_) return;
    int savedErrno = errno;
    sigset_t pending;
    sigemptyset(&pending);
    if (sigpending(&pending) != 0 || sigismember(&pending, SIGPIPE) != 1) return;
    timespec zero{0, 0};
    while (sigtimedwait(&pipeOnly_, nullptr, &zero) == -1 && errno == EINTR) {
    }
    errno = savedErrno;
  }

 private:
  sigset_t pipeOnly_;
  sigset_t saved_;
  bool wasPending_ = false;
};

}  // namespace Pellam::detail
