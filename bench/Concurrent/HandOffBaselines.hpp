// The hand-written thread hand-offs the channel and the merge are measured
// against: an unbounded std::deque queue under one mutex and condition
// variable (one element per lock on both sides), and a one-slot box under a
// mutex with two condition variables.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace PellamBench {

template <class T>
class DequeQueue {
 public:
  void push(T x) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(x));
    }
    nonEmpty_.notify_one();
  }
  T pop() {
    std::unique_lock lock(mutex_);
    nonEmpty_.wait(lock, [&] { return !queue_.empty(); });
    T x = std::move(queue_.front());
    queue_.pop_front();
    return x;
  }

 private:
  std::mutex mutex_;
  std::condition_variable nonEmpty_;
  std::deque<T> queue_;
};

template <class T>
class OneSlotBox {
 public:
  void put(T x) {
    std::unique_lock lock(mutex_);
    notFull_.wait(lock, [&] { return !slot_; });
    slot_.emplace(std::move(x));
    lock.unlock();
    notEmpty_.notify_one();
  }
  T take() {
    std::unique_lock lock(mutex_);
    notEmpty_.wait(lock, [&] { return slot_.has_value(); });
    T x = std::move(*slot_);
    slot_.reset();
    lock.unlock();
    notFull_.notify_one();
    return x;
  }

 private:
  std::mutex mutex_;
  std::condition_variable notFull_;
  std::condition_variable notEmpty_;
  std::optional<T> slot_;
};

}  // namespace PellamBench
