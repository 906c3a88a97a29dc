// pellam merge -- CMD1 ARGS... ';' CMD2 ARGS... : runs the commands at once
// and copies their output lines to standard output as they arrive (their
// error lines likewise to standard error). Exits with the status of the first
// command, in the order given, that did not succeed (128 + N for a command
// killed by signal N, 127 for one that could not be found, 126 for one that
// could not start otherwise), or 0.
//
// How a run ends. Each command leads a process group of its own and has
// two copier threads, one per pipe. The main thread never reads or writes
// the commands' data: it sleeps in poll(2) on what it still waits for, each
// of which stays ready once it has happened, so that no end can slip past
// between a look and the sleep: a pipe per copier, whose write end the
// copier closes as its very last act (after noting any failure), a pidfd
// per command, and a wake-up pipe written by the handler of SIGINT, SIGTERM
// and SIGHUP. An end is noted only from what poll reported. A run ends
// normally when every copier has ended and every command has exited. On a
// failure of a copier (a closed or full standard output, say) or on one of
// those signals, the run stops: SIGTERM (and SIGCONT, for a stopped group)
// to every command's group, SIGKILL to every group once the commands have
// exited or after a grace of one second, then a bounded wait for the pipes
// to end. Only then are the commands reaped, so their group ids cannot be
// reused while they are signalled. A copier still blocked after that (a
// process that left its command's group holds a pipe) is abandoned. A run
// stopped by a signal ends with that signal, as a program killed by it
// would.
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
  std::mutex mutex;
  std::exception_ptr failure;  // the first copier failure
};

// A copier as the main thread sees it: the read end of the pipe whose write
// end the copier closes when it ends (poll then reports a hang-up).
struct Copier {
  std::thread thread;
  Fd ended;
  bool seenEnded = false;
};

struct Command {
  std::string name;
  std::optional<Pellam::ProcessHandle> process;  // absent: it could not start
  int startStatus = 0;                           // 127 or 126 when it could not start
  Fd pidfd;                                      // readable once it has exited (-1 if unsupported)
  bool seenExited = false;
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
    wakeWrite_ = Fd(fds[1]);
  }

  // Starts every command with its copiers, then follows the run to its end.
  int run(const std::vector<std::vector<std::string>>& commands,
          const OutputStream<ByteString>& out) {
    StopSignals signals(wakeWrite_.get());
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
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
      throw std::system_error(errno, std::generic_category(), "pipe");
    Fd endedRead(fds[0]), endedWrite(fds[1]);
    Copier& copier = copiers_.emplace_back();
    copier.ended = std::move(endedRead);
    // If the thread cannot start, the lambda and with it the write end are
    // destroyed here, and the copier reads as ended.
    copier.thread = std::thread([state = state_, from = std::move(from), to = std::move(to),
                                 endedWrite = std::move(endedWrite)]() mutable {
      try {
        copyLines(from, to);
      } catch (...) {
        std::lock_guard lock(state->mutex);
        if (!state->failure) state->failure = std::current_exception();
      }
      endedWrite = Fd();  // the end, seen by the main thread's poll
    });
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

  bool copiersRunning() const {
    return std::any_of(copiers_.begin(), copiers_.end(),
                       [](const Copier& c) { return !c.seenEnded; });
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

  bool allExited() const {
    return std::all_of(commands_.begin(), commands_.end(),
                       [](const Command& c) { return !c.process || c.seenExited; });
  }

  // Sleeps until a copier ends, a signal comes, a command exits, or the
  // deadline passes, and notes what has ended. Everything not yet seen
  // ended is polled, and each stays ready once it has happened, so an end
  // that came since the last look wakes the poll at once.
  void sleepUntil(std::optional<Clock::time_point> deadline) {
    std::vector<pollfd> fds{pollfd{wakeRead_.get(), POLLIN, 0}};
    std::vector<bool*> seen{nullptr};
    bool everyExitVisible = true;
    for (Copier& c : copiers_) {
      if (c.seenEnded) continue;
      fds.push_back(pollfd{c.ended.get(), POLLIN, 0});
      seen.push_back(&c.seenEnded);
    }
    for (Command& c : commands_) {
      if (!c.process || c.seenExited) continue;
      if (c.pidfd.get() >= 0) {
        fds.push_back(pollfd{c.pidfd.get(), POLLIN, 0});
        seen.push_back(&c.seenExited);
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
    if (::poll(fds.data(), fds.size(), timeout) > 0) {  // EINTR: the loop looks again
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents != 0) *seen[i] = true;
      }
    }
    // Without a pidfd, an exit is looked for after every sleep, which the
    // timeout keeps short.
    for (Command& c : commands_) {
      if (c.process && !c.seenExited && c.pidfd.get() < 0) c.seenExited = c.process->hasExited();
    }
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
      if (exited && !copiersRunning()) return;
      if (phase == Phase::Killed && Clock::now() >= deadline) return;
      sleepUntil(phase == Phase::Running ? std::nullopt : std::optional(deadline));
    }
  }

  // Joins the copiers that have ended and abandons the others; true if one
  // was abandoned.
  bool finishCopiers() {
    if (copiersRunning()) sleepUntil(Clock::now());  // a last look, without sleeping
    bool abandon = copiersRunning();
    for (Copier& c : copiers_) {
      if (!c.thread.joinable()) continue;  // it never started
      if (abandon) {
        c.thread.detach();
      } else {
        c.thread.join();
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
  Fd wakeWrite_;
  std::shared_ptr<CopierState> state_ = std::make_shared<CopierState>();
  std::vector<Command> commands_;
  std::vector<Copier> copiers_;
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
