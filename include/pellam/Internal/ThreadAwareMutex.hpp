// ThreadAwareMutex: the mutex of the locking wrappers (stdIn(), stdOut(),
// stdErr() and lockingInputStream/lockingOutputStream). While the process has
// one thread, locking and unlocking it take no atomic read-modify-write (glibc
// keeps __libc_single_threaded, which libstdc++ also reads to count
// shared_ptr references without them): a program that reads stdIn() line by
// line and starts no thread pays nothing for a lock nobody else could want.
// Once a second thread has started it is a std::mutex.
//
// One case joins the two: while the only thread holds the lock without the
// mutex, an operation of the wrapped stream may start a thread, and that
// thread may lock too. `bare_` marks such a hold; a thread that takes the
// mutex waits until the hold has ended, so the two never hold it together.
//
// The question to the C library, the wait and the std::mutex itself are
// compiled in the library, so that this header, which every byte stream
// header includes, brings in neither the platform's headers nor <thread> nor
// <mutex> (and its <chrono>): the mutex lives in storage of this class, made
// and used only in ThreadAwareMutex.cpp. Taking and releasing it cost a call
// each; the one-thread path is inline.
#pragma once
#pragma GCC visibility push(default)

#include <atomic>
#include <cstddef>

namespace Pellam::Internal {

namespace detail {
// Whether the process has only ever had one thread. False where the C library
// does not say, so that the mutex is then always taken.
bool processIsSingleThreaded() noexcept;
// Returns once `bare` is false: yields a few times, then sleeps between looks.
void awaitBareHoldEnd(const std::atomic<bool>& bare) noexcept;
}  // namespace detail

// A mutex that takes no atomic read-modify-write while the process has one
// thread (see the top of this file).
class ThreadAwareMutex {
 public:
  // An unlocked mutex.
  ThreadAwareMutex() noexcept;
  ~ThreadAwareMutex();
  ThreadAwareMutex(const ThreadAwareMutex&) = delete;
  ThreadAwareMutex& operator=(const ThreadAwareMutex&) = delete;

  // Takes the mutex, waiting while another thread holds it. Not re-entrant.
  void lock() {
    if (detail::processIsSingleThreaded()) {
      // Only this thread runs, so nobody holds the mutex; a thread started
      // during the hold sees `bare_` set (starting a thread orders it).
      bare_.store(true, std::memory_order_relaxed);
      mutexHeld_ = false;
      return;
    }
    lockMutex();
    mutexHeld_ = true;
  }

  // Releases the mutex; only by the thread that holds it.
  void unlock() {
    // Read before the hold ends: a thread waiting in lock() writes it after.
    if (mutexHeld_) {
      unlockMutex();
    } else {
      bare_.store(false, std::memory_order_release);
    }
  }

 private:
  // Takes the std::mutex, then waits out a bare hold (rare: only a thread
  // started inside such a hold gets there during it).
  void lockMutex();
  void unlockMutex() noexcept;

  // Room for a std::mutex (ThreadAwareMutex.cpp checks that it fits).
  static constexpr std::size_t kMutexBytes = 64;
  alignas(std::max_align_t) unsigned char mutex_[kMutexBytes];
  std::atomic<bool> bare_{false};  // held without the mutex
  bool mutexHeld_ = false;         // how the current hold was taken; the holder's
};

}  // namespace Pellam::Internal

#pragma GCC visibility pop
