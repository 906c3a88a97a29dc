// The child is started with posix_spawn: no fork of the parent's address
// space, and failures to exec (or to change directory) come back to the
// parent as the return value, with the failed child already reaped by the C
// library. All descriptors made here are close-on-exec; the file actions
// give the child its three pipe ends as 0, 1 and 2 and close every other
// descriptor from 3 up, whatever flags the parent's own descriptors carry.
// Standard error is a third pipe, or (by the options) descriptor 2 left as
// the parent's, /dev/null, or a copy of the standard-output pipe.
#include "Spawn.hpp"
#include "OrphanReaper.hpp"

#include <pellam/Handle/HandleError.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>

extern char** environ;

namespace Pellam::Process::detail {

namespace {

// A descriptor below 3 would be overwritten by the child's dup2 of another
// pipe end (possible when the parent runs with 0, 1 or 2 closed).
UniqueFd aboveStandard(int fd) {
  UniqueFd owned(fd);
  if (fd >= 3) return owned;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (moved < 0) throwErrno(errno, "runInteractiveProcess: fcntl");
  return UniqueFd(moved);
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Pipe makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throwErrno(errno, "runInteractiveProcess: pipe");
  UniqueFd r(fds[0]);
  UniqueFd w(fds[1]);
  Pipe p;
  p.read = aboveStandard(r.release());
  p.write = aboveStandard(w.release());
  return p;
}

class FileActions {
 public:
  FileActions() {
    if (int err = ::posix_spawn_file_actions_init(&actions_))
      throwErrno(err, "runInteractiveProcess");
  }
  ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;

  void check(int err) {
    if (err != 0) throwErrno(err, "runInteractiveProcess: file actions");
  }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() {
    if (int err = ::posix_spawnattr_init(&attributes_)) throwErrno(err, "runInteractiveProcess");
  }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  void leadNewProcessGroup() {
    check(::posix_spawnattr_setpgroup(&attributes_, 0));
    addFlags(POSIX_SPAWN_SETPGROUP);
  }
  // The child starts with no signal blocked and SIGPIPE at its default,
  // whatever the spawning thread has. A mask inherited from a program that
  // blocks SIGTERM (to take it from a signalfd, say) would make terminate()
  // do nothing, and a command run under an ignored SIGPIPE (`yes | head` in
  // a shell) complains of a broken pipe where it would have ended quietly.
  // Other ignored signals stay ignored, as a shell's background jobs and
  // nohup expect.
  void startWithDefaultSignals() {
    sigset_t none;
    ::sigemptyset(&none);
    check(::posix_spawnattr_setsigmask(&attributes_, &none));
    sigset_t defaults;
    ::sigemptyset(&defaults);
    ::sigaddset(&defaults, SIGPIPE);
    check(::posix_spawnattr_setsigdefault(&attributes_, &defaults));
    addFlags(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  void addFlags(int flags) {
    flags_ |= flags;
    check(::posix_spawnattr_setflags(&attributes_, static_cast<short>(flags_)));
  }
  static void check(int err) {
    if (err != 0) throwErrno(err, "runInteractiveProcess: spawn attributes");
  }
  posix_spawnattr_t attributes_;
  int flags_ = 0;
};

std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

std::vector<std::string> argvOf(const std::string& program,
                                const std::vector<std::string>& arguments) {
  std::vector<std::string> argv;
  argv.reserve(arguments.size() + 1);
  argv.push_back(program);
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

SpawnedChild spawnChild(const std::string& path, const std::vector<std::string>& argv,
                        bool searchPath, const ProcessOptions& options) {
  reapExitedOrphans();
  Pipe in = makePipe();
  Pipe out = makePipe();
  Pipe err;
  if (options._stdErr == StdErrMode::Pipe) err = makePipe();

  FileActions actions;
  const std::optional<FilePath>& directory = options._directory;
  if (directory)
    actions.check(::posix_spawn_file_actions_addchdir_np(actions.get(), directory->c_str()));
  actions.check(::posix_spawn_file_actions_adddup2(actions.get(), in.read.get(), 0));
  actions.check(::posix_spawn_file_actions_adddup2(actions.get(), out.write.get(), 1));
  switch (options._stdErr) {
    case StdErrMode::Pipe:
      actions.check(::posix_spawn_file_actions_adddup2(actions.get(), err.write.get(), 2));
      break;
    case StdErrMode::Inherit:
      break;
    case StdErrMode::Discard:
      actions.check(::posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0));
      break;
    case StdErrMode::ToStdOut:
      actions.check(::posix_spawn_file_actions_adddup2(actions.get(), out.write.get(), 2));
      break;
  }
  actions.check(::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3));

  SpawnAttributes attributes;
  attributes.startWithDefaultSignals();
  if (options._newProcessGroup) attributes.leadNewProcessGroup();

  std::vector<std::string> argStrings(argv);
  std::vector<char*> args = pointersTo(argStrings);
  std::vector<std::string> envStrings;
  std::vector<char*> envPointers;
  char** env = environ;
  if (options._environment) {
    for (const auto& [name, value] : *options._environment) {
      std::string entry = name;
      entry += '=';
      entry += value;
      envStrings.push_back(std::move(entry));
    }
    envPointers = pointersTo(envStrings);
    env = envPointers.data();
  }

  pid_t pid = -1;
  int failure =
      searchPath
          ? ::posix_spawnp(&pid, path.c_str(), actions.get(), attributes.get(), args.data(), env)
          : ::posix_spawn(&pid, path.c_str(), actions.get(), attributes.get(), args.data(), env);
  if (failure != 0) {
    std::string what = "cannot start " + path;
    if (directory) what += " in " + directory->string();
    throwErrno(failure, what);
  }

  // From here on the child runs: it must be handed to a ProcessHandle
  // before anything else can throw.
  std::optional<ProcessHandle> process;
  try {
    process.emplace(pid, options._newProcessGroup);
  } catch (...) {
    ::kill(pid, SIGKILL);
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    throw;
  }
  return SpawnedChild{std::move(in.write), std::move(out.read), std::move(err.read),
                      std::move(*process)};
}

}  // namespace Pellam::Process::detail
