// Reaping protocol: the pid is reaped (waitpid) only with the mutex held,
// and signals are sent only with the mutex held and before the reap, so a
// signal can never hit a recycled pid. wait() blocks in waitid(WNOWAIT)
// without the mutex, which waits for the exit but leaves the zombie in
// place; then it takes the mutex and reaps, which no longer blocks.
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <pellam/Handle/HandleError.hpp>
#include <pellam/Process/ProcessHandle.hpp>
#include <stdexcept>
#include <string>

#include "OrphanReaper.hpp"

namespace Pellam {

namespace {

// A wait that failed. ECHILD for a child of ours means the kernel reaped it
// on exit, which it does while SIGCHLD is ignored (or SA_NOCLDWAIT is set):
// the exit status is gone, and the message says why rather than only "No
// child processes".
[[noreturn]] void throwWaitFailed(int err, pid_t pid) {
  std::string what = "process " + std::to_string(pid) + ": wait";
  struct sigaction current {};
  if (err == ECHILD && ::sigaction(SIGCHLD, nullptr, &current) == 0 &&
      (current.sa_handler == SIG_IGN || (current.sa_flags & SA_NOCLDWAIT) != 0)) {
    what +=
        " (its exit status is lost: this process ignores SIGCHLD, so children are reaped on "
        "exit)";
  }
  throwErrno(err, what);
}

}  // namespace

struct ProcessHandle::State {
  State(pid_t p, bool leader) : pid(p), leadsGroup(leader) {}

  // The last copy of the handle has gone: a child that is still running is
  // handed to the reaper, never killed.
  ~State() {
    if (status) return;
    int raw = 0;
    pid_t r;
    do {
      r = ::waitpid(pid, &raw, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r != 0) return;  // reaped now, or not ours to reap any more
    Process::detail::adoptOrphan(pid);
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
      if (errno != EINTR) throwWaitFailed(errno, pid);
    }
  }

  pid_t pid;
  bool leadsGroup;
  std::mutex mutex;
  std::optional<ExitStatus> status;
};

ProcessHandle::ProcessHandle(pid_t pid, bool leadsProcessGroup)
    : state_(std::make_shared<State>(pid, leadsProcessGroup)) {}

pid_t ProcessHandle::pid() const noexcept { return state_->pid; }

bool ProcessHandle::leadsProcessGroup() const noexcept { return state_->leadsGroup; }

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
    throwWaitFailed(errno, s.pid);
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

bool ProcessHandle::hasExited() {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  if (s.status) return true;
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(s.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
      return info.si_pid != 0;
    }
    if (errno != EINTR) throwWaitFailed(errno, s.pid);
  }
}

void ProcessHandle::terminate() { signal(SIGTERM); }

void ProcessHandle::signal(int signalNumber) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  if (s.status) return;
  if (::kill(s.pid, signalNumber) != 0)
    throwErrno(errno, "process " + std::to_string(s.pid) + ": kill");
}

void ProcessHandle::signalGroup(int signalNumber) {
  State& s = *state_;
  if (!s.leadsGroup) {
    throw std::logic_error("process " + std::to_string(s.pid) +
                           ": signalGroup: not the leader of a process group");
  }
  std::lock_guard lock(s.mutex);
  if (s.status) return;
  // While the leader is unreaped the group id cannot be reused; the group
  // always has at least the leader (perhaps a zombie) in it.
  if (::kill(-s.pid, signalNumber) != 0 && errno != ESRCH) {
    throwErrno(errno, "process group " + std::to_string(s.pid) + ": kill");
  }
}

}  // namespace Pellam
