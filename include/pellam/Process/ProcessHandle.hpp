// ProcessHandle: the parent's hold on a child process it started.
//
// The handle is how the caller learns the child's exit status (wait blocks,
// tryWait polls) and stops it (terminate sends SIGTERM, signal sends any
// signal). The child is reaped exactly once, by whichever of these first
// sees it exit; later calls return the same status. A signal is never sent
// after the child was reaped, so it cannot reach an unrelated process that
// got the same pid.
//
// Ownership: copies share one child. When the last copy goes and the child
// has not been reaped, it is reaped if it has exited; a child still running
// is killed (SIGKILL) and reaped, so a dropped handle leaves neither a
// zombie nor an orphan behind. Keep the handle for as long as the child
// should run.
//
// Threads: every operation is thread-safe; one thread may block in wait()
// while another calls terminate().
#pragma once
#pragma GCC visibility push(default)

#include <memory>
#include <optional>
#include <sys/types.h>

namespace Pellam {

struct ExitStatus {
  int _code = 0;    // the exit code, when _signal is 0
  int _signal = 0;  // the signal that ended the child, or 0
  bool success() const noexcept { return _signal == 0 && _code == 0; }
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

class ProcessHandle {
 public:
  // Takes charge of the child `pid` of this process (it reaps it).
  explicit ProcessHandle(pid_t pid);

  // The child's pid; once it is reaped the system may reuse the number.
  pid_t pid() const noexcept;

  // Blocks until the child has exited and reaps it; retried on EINTR. Other
  // errors of waitid throw std::system_error.
  ExitStatus wait();
  // The status if the child has exited, nullopt while it runs.
  std::optional<ExitStatus> tryWait();

  // SIGTERM / signalNumber; nothing once the child has been reaped. A failed
  // kill(2) throws std::system_error.
  void terminate();
  void signal(int signalNumber);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace Pellam

#pragma GCC visibility pop
