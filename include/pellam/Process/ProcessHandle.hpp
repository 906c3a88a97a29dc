// ProcessHandle: the parent's hold on a child process it started.
//
// The handle is how the caller learns the child's exit status (wait blocks,
// tryWait polls, hasExited looks without reaping) and stops it (terminate
// sends SIGTERM, signal any signal, signalGroup a signal to the child's
// whole process group). The child is reaped exactly once, by whichever of
// wait and tryWait first sees it exit; later calls return the same status.
// A signal is never sent after the child was reaped, so it cannot reach an
// unrelated process (or process group) that got the same number.
//
// Ownership: copies share one child. Dropping the last copy never stops the
// child: a child that is still running runs to its end, like a program
// started from a shell in the background. Its status is then reaped by the
// library without blocking anyone: a small thread of the library waits for
// such children (on a pidfd each, so it sleeps until one ends) and itself
// ends as soon as none is left. It reaps only the pids it took over (never
// waitpid(-1)) and installs no SIGCHLD handler, so the other children of the
// program are left to their owners. A dropped child that has already exited
// is reaped on the spot. To stop a child, call terminate() or signal() before
// dropping its handle.
//
// Threads: every operation is thread-safe; one thread may block in wait()
// while another calls terminate().
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Internal/Standard.hpp>  // first: a clear message under an older standard

#include <sys/types.h>
#include <memory>
#include <optional>

namespace Pellam {

// How a child ended: its exit code, or the signal that killed it.
struct ExitStatus {
  int _code = 0;    // the exit code, when _signal is 0
  int _signal = 0;  // the signal that ended the child, or 0
  // False when the child's status is lost: it was reaped before we could
  // wait for it (by the kernel, in a program that ignores SIGCHLD); _code
  // and _signal are then 0, and success() is false.
  bool _known = true;
  // Known to have exited with code 0.
  bool success() const noexcept { return _known && _signal == 0 && _code == 0; }
  // Equal when all three fields are.
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// The parent's hold on one child; copies share it.
class ProcessHandle {
 public:
  // Takes charge of the child `pid` of this process (it reaps it).
  // leadsProcessGroup: the child was started as the leader of a process
  // group of its own (its group id is its pid), which signalGroup needs.
  explicit ProcessHandle(pid_t pid, bool leadsProcessGroup = false);

  // The child's pid; once it is reaped the system may reuse the number.
  pid_t pid() const noexcept;
  // Whether the child was started as the leader of a process group of its own.
  bool leadsProcessGroup() const noexcept;

  // Blocks until the child has exited and reaps it; retried on EINTR. Other
  // errors of waitid throw std::system_error.
  ExitStatus wait();
  // The status if the child has exited (reaping it), nullopt while it runs.
  std::optional<ExitStatus> tryWait();
  // Whether the child has exited, without reaping it. Until it is reaped,
  // its pid and its process group id stay reserved, so signalGroup can still
  // reach whatever is left of its group (its own children, say).
  bool hasExited();

  // SIGTERM / signalNumber to the child; nothing once the child has been
  // reaped. A failed kill(2) throws std::system_error.
  void terminate();
  void signal(int signalNumber);
  // signalNumber to every process of the child's process group; nothing
  // once the child has been reaped. Throws std::logic_error if the child
  // does not lead a group of its own, std::system_error if kill(2) fails.
  void signalGroup(int signalNumber);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace Pellam

#pragma GCC visibility pop
