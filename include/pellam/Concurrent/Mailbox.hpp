// Mailbox<Item>: a one-slot blocking box between several putting threads and
// one taking thread, which can be closed by the taker.
//
// put() waits while the box is full and returns false, without putting, once
// the box is closed; take() waits while the box is empty. close() wakes every
// waiting putter; an item already in the box stays there (and is destroyed
// with the box).
//
// The slot is claimed with one atomic state word:
//   Empty --put claims--> Filling --item stored--> Full
//   Full --take claims--> Taking  --item moved out--> Empty
// so the hand-over itself takes no lock: whoever claims the state owns the
// slot until it publishes the next state. A side that finds the box in the
// wrong state spins briefly, then sleeps on a condition variable. Sleepers
// count themselves (sequentially consistent) before they re-check the
// state, and a publisher checks the count after it has published, so one of
// the two always sees the other; the publisher then takes the mutex before
// notifying, which orders its notify after the sleeper's wait began.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Concurrent/SpinWait.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

namespace Pellam::Concurrent::detail {

template <class Item>
class Mailbox {
 public:
  Mailbox() = default;
  Mailbox(const Mailbox&) = delete;
  Mailbox& operator=(const Mailbox&) = delete;

  bool put(Item&& item) {
    for (;;) {
      if (closed_.load(std::memory_order_acquire)) return false;
      if (tryPut(item)) return true;
      if (spinUntil([&] {
            return state_.load(std::memory_order_relaxed) == kEmpty ||
                   closed_.load(std::memory_order_relaxed);
          }))
        continue;
      std::unique_lock lock(mutex_);
      sleepingPutters_.fetch_add(1);
      notFull_.wait(lock, [&] { return closed_.load() || state_.load() == kEmpty; });
      sleepingPutters_.fetch_sub(1);
    }
  }

  Item take() {
    for (;;) {
      int expected = kFull;
      if (state_.compare_exchange_strong(expected, kTaking, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
        std::optional<Item> taken;
        try {
          taken.emplace(std::move(*slot_));
        } catch (...) {
          state_.store(kFull, std::memory_order_release);
          throw;
        }
        slot_.reset();
        state_.store(kEmpty);
        if (sleepingPutters_.load() > 0) wake(notFull_);
        return std::move(*taken);
      }
      if (spinUntil([&] { return state_.load(std::memory_order_relaxed) == kFull; })) continue;
      std::unique_lock lock(mutex_);
      sleepingTakers_.fetch_add(1);
      notEmpty_.wait(lock, [&] { return state_.load() == kFull; });
      sleepingTakers_.fetch_sub(1);
    }
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_.store(true);
    }
    notFull_.notify_all();
  }

  bool closed() const noexcept { return closed_.load(std::memory_order_acquire); }

 private:
  static constexpr int kEmpty = 0;
  static constexpr int kFilling = 1;
  static constexpr int kFull = 2;
  static constexpr int kTaking = 3;

  bool tryPut(Item& item) {
    int expected = kEmpty;
    if (!state_.compare_exchange_strong(expected, kFilling, std::memory_order_acquire,
                                        std::memory_order_relaxed))
      return false;
    try {
      slot_.emplace(std::move(item));
    } catch (...) {
      state_.store(kEmpty);
      if (sleepingPutters_.load() > 0) wake(notFull_);
      throw;
    }
    state_.store(kFull);
    if (sleepingTakers_.load() > 0) wake(notEmpty_);
    return true;
  }

  // One slot changed state, so one sleeper can use it.
  void wake(std::condition_variable& cv) {
    { std::lock_guard lock(mutex_); }
    cv.notify_one();
  }

  alignas(64) std::atomic<int> state_{kEmpty};
  std::optional<Item> slot_;  // owned by whoever holds the Filling or Taking state
  alignas(64) std::atomic<bool> closed_{false};
  std::atomic<int> sleepingPutters_{0};
  std::atomic<int> sleepingTakers_{0};
  std::mutex mutex_;
  std::condition_variable notFull_;
  std::condition_variable notEmpty_;
};

}  // namespace Pellam::Concurrent::detail

#pragma GCC visibility pop
