#include <pellam/Internal/ThreadAwareMutex.hpp>

#include <chrono>
#include <mutex>
#include <new>
#include <thread>

#if defined(__has_include)
#if __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>
#define PELLAM_KNOWS_SINGLE_THREADED 1
#endif
#endif

namespace Pellam::Internal::detail {

bool processIsSingleThreaded() noexcept {
#ifdef PELLAM_KNOWS_SINGLE_THREADED
  return __libc_single_threaded != 0;
#else
  return false;
#endif
}

// The hold may be long (a blocking read): yield, then sleep.
void awaitBareHoldEnd(const std::atomic<bool>& bare) noexcept {
  for (int spins = 0; bare.load(std::memory_order_acquire); ++spins) {
    if (spins < 64) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
}

}  // namespace Pellam::Internal::detail

namespace Pellam::Internal {

namespace {
std::mutex& mutexIn(unsigned char* storage) noexcept {
  return *std::launder(reinterpret_cast<std::mutex*>(storage));
}
}  // namespace

ThreadAwareMutex::ThreadAwareMutex() noexcept {
  static_assert(
      sizeof(std::mutex) <= kMutexBytes && alignof(std::mutex) <= alignof(std::max_align_t),
      "ThreadAwareMutex keeps too little room for a std::mutex");
  ::new (static_cast<void*>(mutex_)) std::mutex();
}

ThreadAwareMutex::~ThreadAwareMutex() { mutexIn(mutex_).~mutex(); }

void ThreadAwareMutex::lockMutex() {
  mutexIn(mutex_).lock();
  if (bare_.load(std::memory_order_acquire)) detail::awaitBareHoldEnd(bare_);
}

void ThreadAwareMutex::unlockMutex() noexcept { mutexIn(mutex_).unlock(); }

}  // namespace Pellam::Internal
