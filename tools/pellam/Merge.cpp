// pellam merge -- CMD1 ARGS... ';' CMD2 ARGS... : runs the commands at once
// and copies their output lines to standard output as they arrive (their
// error lines likewise to standard error). Exits with the status of the first
// command, in the order given, that did not succeed (128 + N for a command
// killed by signal N, 127 for one that could not be found, 126 for one that
// could not start otherwise), or 0.
//
// How a run ends. Each command leads a process group of its own and has
// two copier threads, one per pipe. The main thread sleeps in poll(2) on a
// wake-up pipe (written by a copier when it ends, and by the handler of
// SIGINT, SIGTERM and SIGHUP) and on a pidfd per command; it never reads or
// writes the commands' data. A run ends normally when every pipe has ended
// and every command has exited. On a failure of a copier (a closed or full
// standard output, say) or on one of those signals, the run stops: SIGTERM
// (and SIGCONT, for a stopped group) to every command's group, SIGKILL to
// every group once the commands have exited or after a grace of one second,
// then a bounded wait for the pipes to end. Only then are the commands
// reaped, so their group ids cannot be reused while they are signalled.
// A copier still blocked after that (a process that left its command's
// group holds a pipe) is abandoned. A run stopped by a signal ends with that
// signal, as a program killed by it would.
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "Tool.hpp"

namespace PellamTool {

namespace {

using Clock = std::chrono::steady_clock;

// A line longer than this is passed on in pieces of at least this size,
// each written at once, so that memory stays bounded; another command's
// lines may come between the pieces.
constexpr std::int64_t kMaxLine = 16 << 20;
// From SIGTERM to SIGKILL when a run is stopped.
constexpr auto kGrace = std::chrono::milliseconds(1000);
// After SIGKILL, how long the pipes are given to end.
constexpr auto kDrainBound = std::chrono::milliseconds(1000);

std::vector<std::vector<std::string>> splitCommands(const std::vector<std::string>& words) {
  std::vector<std::vector<std::string>> commands(1);
  for (const std::string& w : words) {
    if (w == ";") {
      commands.emplace_back();
    } else {
      commands.back().push_back(w);
    }
  }
  std::erase_if(commands, [](const std::vector<std::string>& c) { return c.empty(); });
  return commands;
}

// Copies a command's output to a sink in writes of whole lines (several at
// once when a chunk holds several), so that lines of different commands
// never mix within a line; each write is followed by a flush, so lines
// appear as they arrive. A final line without a line feed gets one.
void copyLines(const InputStream<ByteString>& from, const OutputStream<ByteString>& to) {
  auto emit = [&](ByteString bytes) {
    Pellam::write(std::move(bytes), to);
    Pellam::write(ByteString(), to);
  };
  std::vector<ByteString> pending;  // the start of a line, from earlier chunks
  std::int64_t pendingSize = 0;
  auto emitPending = [&] {
    emit(ByteString::concat(pending));
    pending.clear();
    pendingSize = 0;
  };
  while (std::optional<ByteString> chunk = Pellam::read(from)) {
    ByteString rest = std::move(*chunk);
    if (rest.empty()) continue;
    const void* firstFeed = std::memchr(rest.data(), '\n', static_cast<std::size_t>(rest.size()));
    if (firstFeed == nullptr) {
      pendingSize += rest.size();
      pending.push_back(std::move(rest));
      if (pendingSize >= kMaxLine) emitPending();
      continue;
    }
    if (!pending.empty()) {
      std::int64_t lineEnd = static_cast<const char*>(firstFeed) - rest.data() + 1;
      pending.push_back(rest.take(lineEnd));
      emitPending();
      rest = std::move(rest).drop(lineEnd);
    }
    if (rest.empty()) continue;  // the line ended with the chunk (an empty view may have no data)
    const void* lastFeed = ::memrchr(rest.data(), '\n', static_cast<std::size_t>(rest.size()));
    if (lastFeed != nullptr) {
      std::int64_t linesEnd = static_cast<const char*>(lastFeed) - rest.data() + 1;
      emit(rest.take(linesEnd));
      rest = std::move(rest).drop(linesEnd);
    }
    if (!rest.empty()) {
      pendingSize = rest.size();
      pending.push_back(std::move(rest));
    }
  }
  if (!pending.empty()) {
    pending.push_back(ByteString("\n"));
    emitPending();
  }
}

// The write end of the wake-up pipe, for the signal handler.
std::atomic<int> gWakeFd{-1};
std::atomic<int> gStopSignal{0};

extern "C" void onStopSignal(int signalNumber) {
  int savedErrno = errno;
  gStopSignal.store(signalNumber);
  int fd = gWakeFd.load();
  if (fd >= 0) [[maybe_unused]]
    auto ignored = ::write(fd, "s", 1);
  errno = savedErrno;
}

// While it lives, SIGINT, SIGTERM and SIGHUP wake the run instead of
// killing pellam (a signal that pellam was started ignoring stays ignored).
class StopSignals {
 public:
  explicit StopSignals(int wakeFd) {
    gWakeFd.store(wakeFd);
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
      struct sigaction old {};
      ::sigaction(kSignals[i], nullptr, &old);
      if (old.sa_handler == SIG_IGN) continue;
      struct sigaction mine {};
      mine.sa_handler = onStopSignal;
      mine.sa_flags = SA_RESTART;
      sigemptyset(&mine.sa_mask);
      installed_[i] = ::sigaction(kSignals[i], &mine, &saved_[i]) == 0;
    }
  }
  ~StopSignals() {
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
      if (installed_[i]) ::sigaction(kSignals[i], &saved_[i], nullptr);
    }
    gWakeFd.store(-1);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction saved_[std::size(kSignals)]{};
  bool installed_[std::size(kSignals)] = {};
};

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// What the copier threads share with the main thread; held by shared
// pointer, so that an abandoned copier never touches freed state.
struct CopierState {
  explicit CopierState(int wake) : wakeFd(wake) {}
  std::mutex mutex;
  std::exception_ptr failure;  // the first copier failure
  int running = 0;
  int wakeFd;  // the wake-up pipe's write end; kept open while a copier may use it

  void wake() const { [[maybe_unused]] auto ignored = ::write(wakeFd, "c", 1); }
};

struct Command {
  std::string name;
  std::optional<Pellam::ProcessHandle> process;  // absent: it could not start
  int startStatus = 0;                           // 127 or 126 when it could not start
  Fd pidfd;                                      // readable once it has exited (-1 if unsupported)
};

int pidfdOf(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

class MergeRun {
 public:
  MergeRun() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
      throw std::system_error(errno, std::generic_category(), "pipe");
    wakeRead_ = Fd(fds[0]);
    // The write end lives as long as the copiers' state: an abandoned
    // copier may still write to it.
    state_ = std::shared_ptr<CopierState>(new CopierState(fds[1]), [](CopierState* s) {
      ::close(s->wakeFd);
      delete s;
    });
  }

  // Starts every command with its copiers, then follows the run to its end.
  int run(const std::vector<std::vector<std::string>>& commands,
          const OutputStream<ByteString>& out) {
    StopSignals signals(state_->wakeFd);
    try {
      for (const std::vector<std::string>& words : commands) start(words, out);
    } catch (...) {
      fail(std::current_exception());
    }
    follow();
    bool abandoned = finishCopiers();
    int status = reap();
    if (int sig = gStopSignal.exchange(0)) {
      if (!abandoned) Pellam::write(ByteString(), out);
      endBySignal(sig);
      return 128 + sig;
    }
    std::exception_ptr failure = takeFailure();
    if (failure && abandoned) {
      // A copier is stuck holding a lock of standard output or error: the
      // normal exit, which flushes them, would wait for it for ever.
      try {
        std::rethrow_exception(failure);
      } catch (const std::system_error& e) {
        if (e.code() != std::errc::broken_pipe) printError("pellam: merge: " + describe(e));
        std::_Exit(e.code() == std::errc::broken_pipe ? 0 : 1);
      } catch (const std::exception& e) {
        printError("pellam: merge: " + describe(e));
        std::_Exit(1);
      }
    }
    if (failure) std::rethrow_exception(failure);
    return status;
  }

 private:
  void start(const std::vector<std::string>& words, const OutputStream<ByteString>& out) {
    Command& command = commands_.emplace_back();
    command.name = words.front();
    Pellam::ProcessOptions options;
    options._newProcessGroup = true;
    std::optional<Pellam::InteractiveProcess> p;
    try {
      p = Pellam::runInteractiveProcessExt(
          words.front(), std::vector<std::string>(words.begin() + 1, words.end()), options);
    } catch (const std::system_error& e) {
      printError("pellam: merge: " + command.name + ": " + describe(e));
      command.startStatus = e.code() == std::errc::no_such_file_or_directory ? 127 : 126;
      return;
    }
    command.process = p->_process;
    command.pidfd = Fd(pidfdOf(p->_process.pid()));
    Pellam::write(std::nullopt, p->_stdIn);  // the commands read nothing from us
    startCopier(p->_stdOut, out);
    startCopier(p->_stdErr, Pellam::stdErr());
  }

  void startCopier(InputStream<ByteString> from, OutputStream<ByteString> to) {
    std::shared_ptr<CopierState> state = state_;
    {
      std::lock_guard lock(state->mutex);
      ++state->running;
    }
    try {
      copiers_.emplace_back([state, from = std::move(from), to = std::move(to)] {
        try {
          copyLines(from, to);
        } catch (...) {
          std::lock_guard lock(state->mutex);
          if (!state->failure) state->failure = std::current_exception();
        }
        {
          std::lock_guard lock(state->mutex);
          --state->running;
        }
        state->wake();
      });
    } catch (...) {
      std::lock_guard lock(state->mutex);
      --state->running;
      throw;
    }
  }

  void fail(std::exception_ptr e) {
    std::lock_guard lock(state_->mutex);
    if (!state_->failure) state_->failure = std::move(e);
  }

  std::exception_ptr takeFailure() {
    std::lock_guard lock(state_->mutex);
    return state_->failure;
  }

  bool stopRequested() {
    std::lock_guard lock(state_->mutex);
    return state_->failure != nullptr || gStopSignal.load() != 0;
  }

  int copiersRunning() {
    std::lock_guard lock(state_->mutex);
    return state_->running;
  }

  void signalAll(int signalNumber) {
    for (Command& c : commands_) {
      if (!c.process) continue;
      try {
        c.process->signalGroup(signalNumber);
      } catch (const std::exception&) {
        // Nothing left to signal.
      }
    }
  }

  bool allExited() {
    for (Command& c : commands_) {
      if (c.process && !c.process->hasExited()) return false;
    }
    return true;
  }

  // Sleeps until a copier ends, a signal comes, a command exits, or the
  // deadline passes.
  void sleepUntil(std::optional<Clock::time_point> deadline) {
    std::vector<pollfd> fds{pollfd{wakeRead_.get(), POLLIN, 0}};
    bool everyExitVisible = true;
    for (Command& c : commands_) {
      if (!c.process || c.process->hasExited()) continue;
      if (c.pidfd.get() >= 0) {
        fds.push_back(pollfd{c.pidfd.get(), POLLIN, 0});
      } else {
        everyExitVisible = false;
      }
    }
    int timeout = -1;
    if (deadline) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      timeout = static_cast<int>(std::clamp<long long>(left + 1, 0, 60000));
    }
    if (!everyExitVisible && (timeout < 0 || timeout > 20)) timeout = 20;
    ::poll(fds.data(), fds.size(), timeout);  // EINTR: the loop looks again
    char drained[64];
    while (::read(wakeRead_.get(), drained, sizeof drained) > 0) {
    }
  }

  // Returns when every pipe has ended and every command has exited, or,
  // after a stop, when the commands are dead and the pipes have ended or
  // were given their time.
  void follow() {
    enum class Phase { Running, Terminating, Killed } phase = Phase::Running;
    Clock::time_point deadline{};
    for (;;) {
      if (phase == Phase::Running && stopRequested()) {
        signalAll(SIGTERM);
        signalAll(SIGCONT);
        phase = Phase::Terminating;
        deadline = Clock::now() + kGrace;
      }
      bool exited = allExited();
      if (phase == Phase::Terminating && (exited || Clock::now() >= deadline)) {
        signalAll(SIGKILL);  // also whatever is left of a group whose leader has exited
        phase = Phase::Killed;
        deadline = Clock::now() + kDrainBound;
      }
      if (exited && copiersRunning() == 0) return;
      if (phase == Phase::Killed && Clock::now() >= deadline) return;
      sleepUntil(phase == Phase::Running ? std::nullopt : std::optional(deadline));
    }
  }

  // Joins the copiers that have ended and abandons the others; true if one
  // was abandoned.
  bool finishCopiers() {
    bool abandon = copiersRunning() > 0;
    for (std::thread& t : copiers_) {
      if (abandon) {
        t.detach();
      } else {
        t.join();
      }
    }
    copiers_.clear();
    return abandon;
  }

  int reap() {
    int status = 0;
    for (Command& c : commands_) {
      int s = c.startStatus;
      if (c.process) {
        // Dead by now, unless it could not even be killed (then the
        // library's reaper takes it when its handle goes).
        std::optional<Pellam::ExitStatus> e =
            c.process->hasExited() ? c.process->wait() : c.process->tryWait();
        if (e && !e->success()) s = e->_signal != 0 ? 128 + e->_signal : e->_code;
        if (!e) s = 1;
      }
      if (status == 0) status = s;
    }
    return status;
  }

  static void endBySignal(int sig) {
    std::signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    std::raise(sig);
  }

  Fd wakeRead_;
  std::shared_ptr<CopierState> state_;
  std::vector<Command> commands_;
  std::vector<std::thread> copiers_;
};

}  // namespace

Subcommand addMerge(CLI::App& app) {
  CLI::App* sub =
      app.add_subcommand("merge", "Run commands at once and interleave their output lines");
  auto words = std::make_shared<std::vector<std::string>>();
  sub->add_option("COMMANDS", *words, "Commands separated by ';' (quote it), after --")->required();
  sub->footer(
      "Each output line of a command reaches standard output whole, never mixed with another's "
      "(error lines "
      "likewise on standard error). A line longer than 16 MiB is passed on in pieces of about 16 "
      "MiB, between "
      "which other commands' lines may come.\n"
      "Each command runs in a process group of its own. If the output fails, or pellam gets "
      "SIGINT, SIGTERM "
      "or SIGHUP, every command's group gets SIGTERM, and SIGKILL one second later if it is still "
      "there.\n"
      "Exit status: that of the first command, in the order given, that failed (128+N if killed by "
      "signal N, "
      "127 if not found), or 0.\n"
      "Example: pellam merge -- ping -c 3 localhost ';' ls -l");
  return {sub, [words](Tool& tool) {
            std::vector<std::vector<std::string>> commands = splitCommands(*words);
            if (commands.empty()) throw CLI::ValidationError("merge", "no command given");
            // Standard output is shared by the copier threads.
            OutputStream<ByteString> out = Pellam::lockingOutputStream(tool.out());
            MergeRun run;
            return run.run(commands, out);
          }};
}

}  // namespace PellamTool
