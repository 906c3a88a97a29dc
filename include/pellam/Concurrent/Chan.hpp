// Chan<T>: a blocking first-in-first-out channel, safe for any number of
// writing and reading threads.
//
// A Chan is a handle: copies share one queue, which lives as long as any
// copy (and any stream made over it) does. read() takes the oldest item,
// waiting while the channel is empty. write() appends an item; on an
// unbounded channel (the default) it never waits, so a writer that runs
// ahead of its readers makes the channel grow without limit. A channel made
// by Chan::bounded(capacity) holds at most `capacity` items written and not
// yet read; write() waits while it is full.
//
// How items move: writers append to one queue under the writers' mutex; a
// reader takes the whole queue at once (a swap of two buffers that keep
// their capacity, so nothing is allocated once the buffers have grown) and
// then hands out items from its batch under a separate readers' mutex,
// without touching the writers' side. Both sides spin briefly before they
// sleep, and a writer wakes a reader only when one is asleep.
//
// abandon() is for a channel whose readers are gone for good: later writes
// are dropped and writers waiting on a full channel return. Items already
// queued stay readable.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Concurrent/SpinWait.hpp>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Pellam::Concurrent {

namespace detail {

template <class T>
struct ChanState {
  explicit ChanState(std::int64_t cap) : capacity(cap) {}

  // 0: unbounded.
  const std::int64_t capacity;

  // Writers' side. `queued` mirrors incoming.size() so that a reader can
  // spin on it without taking the mutex.
  alignas(64) std::mutex mutex;
  std::condition_variable nonEmpty;
  std::condition_variable notFull;
  std::vector<T> incoming;  // guarded by mutex
  int sleepingReaders = 0;  // guarded by mutex
  bool abandoned = false;   // guarded by mutex
  std::atomic<std::size_t> queued{0};

  // Bounded channels: items written and not yet read (written under mutex,
  // lowered by readers without it), and writers asleep on a full channel.
  // Both are sequentially consistent: a writer counts itself asleep before it
  // looks at `outstanding`, a reader lowers `outstanding` before it looks at
  // `sleepingWriters`, so one of them always sees the other.
  // `wakeSent` is set by the reader that wakes a writer and cleared by every
  // writer before it sleeps and when it stops waiting, so at most one wake is
  // in flight and none is lost.
  alignas(64) std::atomic<std::int64_t> outstanding{0};
  std::atomic<int> sleepingWriters{0};
  std::atomic<bool> wakeSent{false};

  // Readers' side.
  alignas(64) std::mutex readMutex;
  std::vector<T> batch;  // guarded by readMutex
  std::size_t next = 0;  // guarded by readMutex; batch[next] is read next

  // Appends x; with `wait`, a bounded channel is waited on while it is full.
  void write(T&& x, bool wait) {
    std::unique_lock lock(mutex);
    if (capacity > 0 && wait && outstanding.load() >= capacity && !abandoned) {
      lock.unlock();
      Pellam::Concurrent::detail::spinUntil(
          [&] { return outstanding.load(std::memory_order_relaxed) < capacity; });
      lock.lock();
      sleepingWriters.fetch_add(1);
      while (!abandoned && outstanding.load() >= capacity) {
        // Whether woken for nothing or about to sleep first: ask for a wake.
        wakeSent.store(false);
        notFull.wait(lock);
      }
      sleepingWriters.fetch_sub(1);
      wakeSent.store(false);  // the wake, if any, has been used
    }
    if (abandoned) return;
    incoming.push_back(std::move(x));
    if (capacity > 0) outstanding.fetch_add(1);
    queued.store(incoming.size(), std::memory_order_release);
    bool wake = sleepingReaders > 0;
    lock.unlock();
    if (wake) nonEmpty.notify_one();
  }

  T read() {
    std::lock_guard readLock(readMutex);
    if (next == batch.size()) refill();
    T x = std::move(batch[next]);
    ++next;
    if (capacity > 0) {
      outstanding.fetch_sub(1);
      // One wake at a time: a woken writer writes as long as there is room,
      // and a wake per read would cost the reader a system call per item.
      if (sleepingWriters.load() > 0 && !wakeSent.exchange(true)) {
        // Taking the mutex orders this wake after the writer's wait began.
        { std::lock_guard lock(mutex); }
        notFull.notify_one();
      }
    }
    return x;
  }

  // Replaces the used-up batch with everything queued, waiting for at least
  // one item. Called with readMutex held.
  void refill() {
    batch.clear();
    next = 0;
    spinUntil([&] { return queued.load(std::memory_order_acquire) != 0; });
    std::unique_lock lock(mutex);
    while (incoming.empty()) {
      ++sleepingReaders;
      nonEmpty.wait(lock);
      --sleepingReaders;
    }
    batch.swap(incoming);
    queued.store(0, std::memory_order_relaxed);
  }

  void abandon() {
    {
      std::lock_guard lock(mutex);
      abandoned = true;
    }
    notFull.notify_all();
  }
};

}  // namespace detail

// A blocking first-in-first-out channel of T; copies share one queue.
template <class T>
class Chan {
 public:
  // A new, empty, unbounded channel.
  Chan() : state_(std::make_shared<detail::ChanState<T>>(0)) {}

  // A new, empty channel of at most `capacity` >= 1 unread items.
  static Chan bounded(std::int64_t capacity) {
    if (capacity < 1)
      throw std::invalid_argument("Chan::bounded: bad capacity: " + std::to_string(capacity));
    return Chan(std::make_shared<detail::ChanState<T>>(capacity));
  }

  // Appends x at the tail; waits while a bounded channel is full.
  void write(T x) const { state_->write(std::move(x), true); }
  // Appends x at the tail without waiting, even past a bounded channel's
  // capacity: for a final marker that must not block its writer.
  void writeOverCapacity(T x) const { state_->write(std::move(x), false); }
  // Removes and returns the item at the head, waiting while there is none.
  T read() const { return state_->read(); }
  // The readers are gone: drop later writes, release waiting writers.
  void abandon() const { state_->abandon(); }

  // 0 for an unbounded channel.
  std::int64_t capacity() const noexcept { return state_->capacity; }

 private:
  explicit Chan(std::shared_ptr<detail::ChanState<T>> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::ChanState<T>> state_;
};

}  // namespace Pellam::Concurrent

#pragma GCC visibility pop
