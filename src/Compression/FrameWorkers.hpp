// FrameWorkers<Result>: jobs run on a fixed set of threads, their results
// taken back in the order the jobs were submitted. The owner (one thread)
// submits and takes; at most limit() jobs are submitted and not yet taken,
// so memory is bounded by the thread count and the job size. A job that
// throws keeps its place: take() rethrows when it reaches the front. The
// destructor and drop() discard the jobs not started, wait for those
// running and join the threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace Pellam::Compression::detail {

template <class Result>
class FrameWorkers {
 public:
  explicit FrameWorkers(int threads)
      : threads_(threads < 1 ? 1 : threads), limit_(static_cast<std::size_t>(threads_) + 2) {}
  ~FrameWorkers() { drop(); }
  FrameWorkers(const FrameWorkers&) = delete;
  FrameWorkers& operator=(const FrameWorkers&) = delete;

  bool empty() const noexcept { return order_.empty(); }
  bool full() const noexcept { return order_.size() >= limit_; }

  // Requires !full().
  void submit(std::function<Result()> job) {
    auto slot = std::make_shared<Slot>();
    slot->job = std::move(job);
    std::unique_lock lock(mutex_);
    if (pool_.empty()) start();
    if (pool_.empty()) {  // no thread could be started: the job runs here
      lock.unlock();
      run(*slot);
      slot->done = true;
      order_.push_back(std::move(slot));
      return;
    }
    queue_.push_back(slot);
    order_.push_back(std::move(slot));
    lock.unlock();
    work_.notify_one();
  }

  // Requires !empty().
  bool frontDone() {
    std::lock_guard lock(mutex_);
    return order_.front()->done;
  }

  // Waits for the front job and removes it. Requires !empty().
  Result take() {
    std::shared_ptr<Slot> slot = std::move(order_.front());
    order_.pop_front();
    {
      std::unique_lock lock(mutex_);
      done_.wait(lock, [&] { return slot->done; });
    }
    if (slot->error) std::rethrow_exception(slot->error);
    return std::move(*slot->result);
  }

  void drop() noexcept {
    std::vector<std::thread> joining;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      queue_.clear();
      joining.swap(pool_);
    }
    work_.notify_all();
    for (std::thread& t : joining) t.join();
    std::lock_guard lock(mutex_);
    stopping_ = false;
    order_.clear();
  }

 private:
  struct Slot {
    std::function<Result()> job;
    std::optional<Result> result;
    std::exception_ptr error;
    bool done = false;  // under mutex_ once queued
  };

  static void run(Slot& slot) noexcept {
    try {
      slot.result.emplace(slot.job());
    } catch (...) {
      slot.error = std::current_exception();
    }
    slot.job = nullptr;
  }

  void start() {  // mutex_ held; the threads that could be started do the work
    try {
      for (int i = 0; i < threads_; ++i) pool_.emplace_back([this] { loop(); });
    } catch (...) {
    }
  }

  void loop() {
    for (;;) {
      std::shared_ptr<Slot> slot;
      {
        std::unique_lock lock(mutex_);
        work_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        slot = std::move(queue_.front());
        queue_.pop_front();
      }
      run(*slot);
      {
        std::lock_guard lock(mutex_);
        slot->done = true;
      }
      done_.notify_all();
    }
  }

  const int threads_;
  const std::size_t limit_;
  std::deque<std::shared_ptr<Slot>> order_;  // the owner's: submitted, not taken
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::deque<std::shared_ptr<Slot>> queue_;  // not yet started
  std::vector<std::thread> pool_;
  bool stopping_ = false;
};

}  // namespace Pellam::Compression::detail
