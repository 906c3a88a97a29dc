// One detached thread reaps the adopted children. It runs only while there
// is one: it polls a pidfd per child (readable once the child has exited)
// and an eventfd that adoptOrphan uses to wake it for a new child, reaps
// what has exited with waitpid(pid, WNOHANG) on that pid alone, and when
// the list is empty it closes its eventfd and ends, so a program that has no
// orphan has no reaper thread and no descriptor of its own open.
//
// Where pidfd_open is missing (kernels before 5.3) the thread wakes every
// 100 ms instead. All state is under one mutex; only the reaper thread
// reaps while it runs, and it alone closes the pidfds then, so no
// descriptor it polls is closed under it.
#include "OrphanReaper.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace Pellam::Process::detail {

namespace {

struct Orphan {
  pid_t pid;
  int pidfd;  // -1 when the kernel has no pidfd_open
};

int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));  // close-on-exec by design
#else
  (void)pid;
  return -1;
#endif
}

class Reaper {
 public:
  void adopt(pid_t pid) noexcept {
    int pidfd = openPidfd(pid);
    std::lock_guard lock(mutex_);
    try {
      orphans_.push_back(Orphan{pid, pidfd});
    } catch (...) {
      // No memory to list it: it stays a zombie once it ends, as it would
      // without us.
      if (pidfd >= 0) ::close(pidfd);
      return;
    }
    if (running_) {
      ::eventfd_write(wakeFd_, 1);
      return;
    }
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) return;
    try {
      std::thread([this] { run(); }).detach();
      running_ = true;
    } catch (...) {
      ::close(wakeFd_);
      wakeFd_ = -1;
    }
  }

  void reapExited() noexcept {
    std::lock_guard lock(mutex_);
    if (!running_) sweep();
  }

 private:
  // With the mutex held: reaps and forgets every orphan that has exited.
  void sweep() noexcept {
    std::erase_if(orphans_, [](const Orphan& o) {
      pid_t r;
      do {
        r = ::waitpid(o.pid, nullptr, WNOHANG);
      } while (r < 0 && errno == EINTR);
      if (r == 0) return false;  // still running
      // Reaped, or no longer ours (someone reaped it behind our back).
      if (o.pidfd >= 0) ::close(o.pidfd);
      return true;
    });
  }

  void run() noexcept {
    std::vector<pollfd> watched;
    for (;;) {
      bool everyOneHasPidfd = true;
      {
        std::lock_guard lock(mutex_);
        sweep();
        if (orphans_.empty()) {
          ::close(wakeFd_);
          wakeFd_ = -1;
          running_ = false;
          return;
        }
        try {
          watched.assign(1, pollfd{wakeFd_, POLLIN, 0});
          for (const Orphan& o : orphans_) {
            if (o.pidfd >= 0) {
              watched.push_back(pollfd{o.pidfd, POLLIN, 0});
            } else {
              everyOneHasPidfd = false;
            }
          }
        } catch (...) {
          everyOneHasPidfd = false;  // fall back to looking now and then
        }
      }
      if (watched.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      ::poll(watched.data(), watched.size(), everyOneHasPidfd ? -1 : 100);
      eventfd_t ignored;
      ::eventfd_read(watched.front().fd, &ignored);
    }
  }

  std::mutex mutex_;
  std::vector<Orphan> orphans_;
  bool running_ = false;
  int wakeFd_ = -1;  // open while the thread runs
};

// Never destroyed: the detached thread may still use it while the program
// exits.
Reaper& reaper() {
  static Reaper* const instance = new Reaper;
  return *instance;
}

}  // namespace

void adoptOrphan(pid_t pid) noexcept { reaper().adopt(pid); }

void reapExitedOrphans() noexcept { reaper().reapExited(); }

}  // namespace Pellam::Process::detail
