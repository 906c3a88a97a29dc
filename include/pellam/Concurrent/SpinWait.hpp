// A short bounded spin, used before a thread goes to sleep on a condition
// variable. Waking a sleeping thread costs tens of microseconds on a
// virtualised machine, while the thing waited for (the other side writing or
// reading one element) usually happens within a microsecond or two; spinning
// that long first turns most waits into a few cache-line transfers. The spin
// is bounded so that an idle wait still ends up asleep, costing no CPU.
#pragma once
#pragma GCC visibility push(default)

#include <thread>

namespace Pellam::Concurrent::detail {

inline void cpuRelax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#else
  std::this_thread::yield();
#endif
}

// About 20-40 us of pause instructions on current x86 cores, then a few
// yields so that an oversubscribed machine lets the other side run.
inline constexpr int kSpinPauses = 4096;
inline constexpr int kSpinYields = 16;
inline constexpr int kMaxGap = 64;

// Spins until ready() holds or the budget is spent; true if ready() held.
// The pauses between two looks double up to a cap: looking at a cache line
// the other side is writing steals it from that side, so looking without
// pause would slow down the very thread being waited for.
template <class Ready>
bool spinUntil(Ready ready) {
  int gap = 1;
  for (int spent = 0; spent < kSpinPauses; spent += gap) {
    if (ready()) return true;
    for (int i = 0; i < gap; ++i) cpuRelax();
    if (gap < kMaxGap) gap *= 2;
  }
  for (int i = 0; i < kSpinYields; ++i) {
    if (ready()) return true;
    std::this_thread::yield();
  }
  return ready();
}

}  // namespace Pellam::Concurrent::detail

#pragma GCC visibility pop
