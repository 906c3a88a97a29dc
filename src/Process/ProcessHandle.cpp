// Reaping protocol: the pid is reaped (waitpid) only with the mutex held,
// and signals are sent only with the mutex held and before the reap, so a
// signal can never hit a recycled pid. wait() blocks in waitid(WNOWAIT)
// without the mutex, which waits for the exit but leaves the zombie in
// place; then it takes the mutex and reaps, which no longer blocks.
#include <pellam/Handle/HandleError.hpp>
#include <pellam/Process/ProcessHandle.hpp>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <string>
#include <sys/wait.h>

namespace Pellam {

struct ProcessHandle::State {
  explicit State(pid_t p) : pid(p) {}

  ~State() {
    if (status) return;
    int raw = 0;
    pid_t r;
    do {
      r = ::waitpid(pid, &raw, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r != 0) return;  // reaped now, or not ours to reap any more
    ::kill(pid, SIGKILL);
    do {
      r = ::waitpid(pid, &raw, 0);
    } while (r < 0 && errno == EINTR);
  }

  static ExitStatus decode(int raw) {
    if (WIFSIGNALED(raw)) return ExitStatus{0, WTERMSIG(raw)};
    return ExitStatus{WEXITSTATUS(raw), 0};
  }

  // With the mutex held: reaps if the child has exited (blocking or not).
  void reap(int options) {
    int raw = 0;
    for (;;) {
      pid_t r = ::waitpid(pid, &raw, options);
      if (r == pid) {
        status = decode(raw);
        return;
      }
      if (r == 0) return;
      if (errno != EINTR) throwErrno(errno, "process " + std::to_string(pid) + ": wait");
    }
  }

  pid_t pid;
  std::mutex mutex;
  std::optional<ExitStatus> status;
};

ProcessHandle::ProcessHandle(pid_t pid) : state_(std::make_shared<State>(pid)) {}

pid_t ProcessHandle::pid() const noexcept { return state_->pid; }

ExitStatus ProcessHandle::wait() {
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    if (s.status) return *s.status;
  }
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(s.pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno == EINTR) continue;
    if (errno == ECHILD) break;  // reaped meanwhile by another caller (checked below)
    throwErrno(errno, "process " + std::to_string(s.pid) + ": wait");
  }
  std::lock_guard lock(s.mutex);
  if (!s.status) s.reap(0);
  return *s.status;
}

std::optional<ExitStatus> ProcessHandle::tryWait() {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  if (!s.status) s.reap(WNOHANG);
  return s.status;
}

void ProcessHandle::terminate() { signal(SIGTERM); }

void ProcessHandle::signal(int signalNumber) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  if (s.status) return;
  if (::kill(s.pid, signalNumber) != 0) throwErrno(errno, "process " + std::to_string(s.pid) + ": kill");
}

}  // namespace Pellam
