// OrderedWorkers<Result>: independent units of work run on worker threads,
// their results taken back in the order the units were submitted.
//
// The owner (one thread at a time) submits units (callables returning a
// Result) and takes results from the front; the workers only run units.
// At most limit() units are submitted and not yet taken: the owner checks
// full() before submitting, so memory is bounded by the thread count and
// the unit size, never by the input. A unit that throws keeps its place:
// take() rethrows its exception when that unit reaches the front, after
// every result before it. Workers start with the first unit that is not
// run inline, and are joined by drop() and by the destructor, which drop
// the units not yet started and wait for those running: no thread outlives
// the object. After drop() the object is empty and can be used again.
//
// Every wait between threads is on a condition checked under the one
// mutex, so no wake-up is lost: a worker waits for "a wake-up meant for a
// worker, or stop", the owner for "the front unit done".
//
// A sleeping worker is woken only when the units queued outnumber the
// workers awake: a worker that finishes a unit takes the next queued one
// without sleeping, so awake workers absorb the queue as they come free.
// When the owner is the slower side (its results go out more slowly than
// the workers make them), a few workers stay busy instead of every unit
// waking a sleeper of its own; each such wake-up costs the owner a system
// call, and the woken thread often lands on the owner's core and preempts
// it. When the workers are the slower side, the queue grows and every
// worker wakes (and an owner about to wait for the front unit wakes one
// for each unit queued). Invariant: while a unit is queued, at least one
// worker is awake (running a unit, about to look at the queue, or woken).
#pragma once

#include <algorithm>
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

namespace Pellam::Codec::detail {

template <class Result>
class OrderedWorkers {
 public:
  // `threads` workers (at least 1); at most `limit` units (at least 1, by
  // default twice the threads) submitted and not yet taken.
  explicit OrderedWorkers(int threads, std::size_t limit = 0)
      : threads_(std::max(threads, 1)),
        limit_(limit > 0 ? limit : 2 * static_cast<std::size_t>(std::max(threads, 1))) {}
  ~OrderedWorkers() { drop(); }
  OrderedWorkers(const OrderedWorkers&) = delete;
  OrderedWorkers& operator=(const OrderedWorkers&) = delete;

  std::size_t limit() const noexcept { return limit_; }
  std::size_t size() const noexcept { return slots_.size(); }
  bool empty() const noexcept { return slots_.empty(); }
  bool full() const noexcept { return slots_.size() >= limit_; }
  bool started() const noexcept { return !workers_.empty(); }

  // Queues a unit for the workers (starting them if none run). With
  // `inlineRun` the unit runs here and now instead, and its result still
  // waits its turn: for a unit too small to be worth a thread. Requires
  // !full().
  void submit(std::function<Result()> unit, bool inlineRun = false) {
    auto slot = std::make_shared<Slot>();
    slot->unit = std::move(unit);
    if (inlineRun) {
      run(*slot);
      slot->done = true;  // not yet seen by any worker: no lock needed
      slots_.push_back(std::move(slot));
      return;
    }
    std::unique_lock lock(mutex_);
    if (workers_.empty()) start();
    if (workers_.empty()) {
      // No thread could be started: the unit runs here.
      lock.unlock();
      run(*slot);
      slot->done = true;
      slots_.push_back(std::move(slot));
      return;
    }
    queue_.push_back(slot);
    slots_.push_back(std::move(slot));
    const bool wake = sleeping_ > 0 && queue_.size() > workers_.size() - sleeping_;
    if (wake) {
      --sleeping_;  // counted awake from now: the next unit does not wake another
      ++wakeUps_;
    }
    lock.unlock();
    if (wake) work_.notify_one();
  }

  // The front unit is done (its result can be taken without waiting).
  // Requires !empty().
  bool frontDone() {
    std::lock_guard lock(mutex_);
    return slots_.front()->done;
  }

  // Waits for the front unit and removes it: returns its result, or throws
  // what it threw. Requires !empty().
  Result take() {
    std::shared_ptr<Slot> slot = slots_.front();
    {
      std::unique_lock lock(mutex_);
      if (!slot->done) {
        wakeForQueue();
        finished_.wait(lock, [&] { return slot->done; });
      }
    }
    slots_.pop_front();
    if (slot->error) std::rethrow_exception(slot->error);
    return std::move(*slot->result);
  }

  // Drops every unit not yet taken (those running are waited for) and
  // joins the workers.
  void drop() noexcept {
    std::vector<std::thread> workers;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      queue_.clear();
      workers.swap(workers_);
    }
    work_.notify_all();
    for (std::thread& t : workers) t.join();
    std::lock_guard lock(mutex_);
    stopping_ = false;
    sleeping_ = 0;
    wakeUps_ = 0;
    slots_.clear();
  }

 private:
  struct Slot {
    std::function<Result()> unit;
    std::optional<Result> result;
    std::exception_ptr error;
    bool done = false;  // guarded by mutex_ once the slot is queued
  };

  static void run(Slot& slot) noexcept {
    try {
      slot.result.emplace(slot.unit());
    } catch (...) {
      slot.error = std::current_exception();
    }
    slot.unit = nullptr;  // what it captured goes now, not with the slot
  }

  // Called with mutex_ held, by the owner about to wait for the front unit:
  // the workers are the slower side, so every queued unit gets a worker.
  void wakeForQueue() {
    while (sleeping_ > 0 && queue_.size() > workers_.size() - sleeping_) {
      --sleeping_;
      ++wakeUps_;
      work_.notify_one();
    }
  }

  // Called with mutex_ held. If only some threads can be started, those do
  // the work; if none, workers_ stays empty.
  void start() {
    try {
      for (int i = 0; i < threads_; ++i) workers_.emplace_back([this] { work(); });
    } catch (...) {
    }
  }

  void work() {
    for (;;) {
      std::shared_ptr<Slot> slot;
      {
        std::unique_lock lock(mutex_);
        while (!stopping_ && queue_.empty()) {
          ++sleeping_;
          work_.wait(lock, [&] { return stopping_ || wakeUps_ > 0; });
          if (stopping_) return;
          --wakeUps_;  // the waker counted this worker awake
        }
        if (stopping_) return;
        slot = std::move(queue_.front());
        queue_.pop_front();
      }
      run(*slot);
      {
        // The worker lets go of the slot under the lock: the owner's is the
        // last reference, so what the slot holds (a result, an exception)
        // is always destroyed by the owner, never by a worker.
        std::lock_guard lock(mutex_);
        slot->done = true;
        slot.reset();
      }
      finished_.notify_all();
    }
  }

  const int threads_;
  const std::size_t limit_;
  std::deque<std::shared_ptr<Slot>> slots_;  // the owner's: submitted, not taken, in order
  std::mutex mutex_;
  std::condition_variable work_;             // a unit was queued, or stop
  std::condition_variable finished_;         // a unit is done
  std::deque<std::shared_ptr<Slot>> queue_;  // not yet started
  std::vector<std::thread> workers_;
  std::size_t sleeping_ = 0;  // workers waiting and not yet meant to wake
  std::size_t wakeUps_ = 0;   // wake-ups given and not yet taken by a worker
  bool stopping_ = false;
};

}  // namespace Pellam::Codec::detail
