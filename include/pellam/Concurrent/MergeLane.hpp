// MergeLane<Item>: a bounded ring of items from one producing thread to one
// taking thread, with the two sides' sleeps.
//
// Items move through the ring without a lock: the producer writes a slot and
// publishes the tail, the taker reads the slot and publishes the head, each
// side caching the other's index so that it looks at the other's cache line
// only when its cached view says full (or empty). A value is visible to the
// taker as soon as it is pushed, so nothing waits in a half-filled batch
// while its producer is inside a slow read.
//
// Sleeping uses flags in the store-then-load pattern: a sleeper sets its flag
// (sequentially consistent) and then looks at the other side's index again,
// while the other side publishes its index (sequentially consistent) and then
// looks at the flag; of the two, one always sees the other. The producer does
// this on every push (its flag test is a plain load while nobody sleeps); the
// taker, whose time is the merge's throughput, publishes its head that way
// only now and then (wakeSpaceIfNeeded), which a producer waiting for space
// can afford: it spins before it sleeps.
#pragma once
#pragma GCC visibility push(default)

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

namespace Pellam::Concurrent::detail {

// Slots per producer: enough for a stream of small values to flow in runs
// while the other side works, few enough that a merge of large values (32 KiB
// chunks, say) holds a bounded few megabytes per source.
inline constexpr std::int64_t kMergeLaneSlots = 128;

template <class Item>
class MergeLane {
 public:
  MergeLane() = default;
  MergeLane(const MergeLane&) = delete;
  MergeLane& operator=(const MergeLane&) = delete;
  ~MergeLane() {
    for (std::int64_t i = head_.load(std::memory_order_relaxed);
         i != tail_.load(std::memory_order_relaxed); ++i)
      slot(i)->~Item();
  }

  // Producer side. True if a slot is free; then push() will not wait.
  bool hasRoom() noexcept {
    std::int64_t t = tail_.load(std::memory_order_relaxed);
    if (t - producerSeenHead_ < kMergeLaneSlots) return true;
    producerSeenHead_ = head_.load(std::memory_order_acquire);
    return t - producerSeenHead_ < kMergeLaneSlots;
  }

  // Producer side: stores the item in a free slot (hasRoom() held) and
  // publishes it. Throws what Item's move constructor throws, with the ring
  // unchanged.
  void push(Item&& item) {
    std::int64_t t = tail_.load(std::memory_order_relaxed);
    std::construct_at(slot(t), std::move(item));
    tail_.store(t + 1, std::memory_order_seq_cst);
  }

  // Taker side. The oldest item, or nullptr if the ring is empty.
  Item* front() noexcept {
    std::int64_t h = head_.load(std::memory_order_relaxed);
    if (h == takerSeenTail_) {
      takerSeenTail_ = tail_.load(std::memory_order_acquire);
      if (h == takerSeenTail_) return nullptr;
    }
    return slot(h);
  }

  // Taker side: frees the slot of front() once its item has been moved out.
  void pop() noexcept {
    std::int64_t h = head_.load(std::memory_order_relaxed);
    slot(h)->~Item();
    head_.store(h + 1, std::memory_order_release);
    ++popsSinceWakeCheck_;
  }

  // Taker side: true if the ring holds nothing, looking at the producer's
  // index itself (after the taker has said it will sleep).
  bool emptyForSleep() const noexcept {
    return head_.load(std::memory_order_relaxed) == tail_.load(std::memory_order_seq_cst);
  }

  // Taker side: wakes a producer that sleeps for room, if room has been made
  // since the last look. Called when the taker leaves the ring and after
  // every quarter ring of pops, so a sleeping producer waits for at most that.
  template <class Lock>
  void wakeSpaceIfNeeded(Lock& lockHolder, bool leaving) {
    if (popsSinceWakeCheck_ == 0) return;
    if (!leaving && popsSinceWakeCheck_ < kMergeLaneSlots / 4) return;
    popsSinceWakeCheck_ = 0;
    head_.store(head_.load(std::memory_order_relaxed), std::memory_order_seq_cst);
    if (producerSleeping_.load(std::memory_order_seq_cst)) {
      { std::lock_guard lock(lockHolder); }
      spaceFreed_.notify_one();
    }
  }

  // Producer side: sleeps until the ring has room or stop() holds. The
  // caller has spun on hasRoom() first.
  template <class Stop>
  void sleepForRoom(std::mutex& mutex, Stop stop) {
    std::unique_lock lock(mutex);
    producerSleeping_.store(true, std::memory_order_seq_cst);
    spaceFreed_.wait(lock, [&] {
      return stop() ||
             tail_.load(std::memory_order_relaxed) - head_.load(std::memory_order_seq_cst) <
                 kMergeLaneSlots;
    });
    producerSleeping_.store(false, std::memory_order_relaxed);
  }

  // Wakes a producer sleeping for room so that it sees stop().
  void wakeForStop(std::mutex& mutex) {
    { std::lock_guard lock(mutex); }
    spaceFreed_.notify_all();
  }

 private:
  Item* slot(std::int64_t i) noexcept {
    return std::launder(reinterpret_cast<Item*>(
        slots_ + static_cast<std::size_t>(i & (kMergeLaneSlots - 1)) * sizeof(Item)));
  }

  // Each side's index and its cached view of the other's sit on cache lines
  // of their own.
  alignas(64) std::atomic<std::int64_t> tail_{0};
  std::int64_t producerSeenHead_ = 0;
  std::atomic<bool> producerSleeping_{false};
  alignas(64) std::atomic<std::int64_t> head_{0};
  std::int64_t takerSeenTail_ = 0;
  std::int64_t popsSinceWakeCheck_ = 0;
  alignas(64) std::condition_variable spaceFreed_;
  alignas(alignof(Item) > 64 ? alignof(Item) : 64) std::byte slots_[sizeof(Item) * kMergeLaneSlots];
};

}  // namespace Pellam::Concurrent::detail

#pragma GCC visibility pop
