// The shared storage behind ByteString values, with biased reference
// counting: the thread that made a block (its owner) counts its own
// references without atomic instructions, every other thread counts in a
// shared atomic field, and the two counts are merged once the owner lets go.
//
// Why: every line a splitter hands out is a slice that takes a reference and
// drops it; with an atomic count that is a locked instruction each way for
// the whole life of any program that has ever started a thread. Most slices
// live and die on the thread that read their chunk, and those now cost two
// plain additions.
//
// The counts:
//   biased   the owner's references (owner thread only, plain integer);
//   shared   everybody else's: incremented for a copy made on another
//            thread, decremented for a value dropped there, so it goes
//            below zero when another thread drops a reference the owner
//            counted. One word holds it with two flags, Merged and Queued
//            (see StorageBlock::kBias), so that a decision and the change
//            of count it goes with are one atomic step.
// Merging adds the owner's count into the shared one and sets Merged; from
// then on every thread counts there, and the block is freed when that count
// reaches zero: by the owner when its biased count reaches zero (it merges
// then), or by whichever thread drops the last reference after that.
//
// A count can also sit unmerged while nobody holds the block: the owner
// counted references that other threads dropped. So a thread whose drop
// would take `shared` below zero instead sets Queued, keeping its reference
// for the queue, and queues the block to its owner; the owner merges the
// blocks of its queue when it next makes a block or lets one go, and when it
// ends. A thread that finds its owner's queue closed (the owner has ended)
// merges the block itself: the owner's last writes to `biased` happen before
// the close.
//
// A block's owner record outlives the block (each block holds a count on
// it), so a new thread never mistakes itself for an ended owner.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Internal/Standard.hpp>  // first: a clear message under an older standard

#include <atomic>
#include <cstdint>

namespace Pellam::detail {

struct StorageBlock;

// One per thread that has made a block.
struct ThreadRecord {
  std::atomic<StorageBlock*> queue{nullptr};  // blocks to merge; a mark of its own once ended
  std::atomic<std::int64_t> holders{1};       // the thread itself and each block it owns
};

// The record of no thread: the owner of blocks made while their thread is
// ending, and what StorageBlock::counting holds once counts are merged.
extern ThreadRecord noThreadRecord;

// The calling thread's record, or null for a thread that never made a block.
// Initial-exec: a plain load off the thread pointer, also from a shared library.
extern constinit thread_local ThreadRecord* currentThreadRecord
    __attribute__((tls_model("initial-exec")));

struct StorageBlock {
  // The shared word: bit 62 Merged, bit 61 Queued, and below them the shared
  // count plus kBias (so that a count below zero stays inside its field).
  static constexpr std::int64_t kMergedBit = std::int64_t{1} << 62;
  static constexpr std::int64_t kQueuedBit = std::int64_t{1} << 61;
  static constexpr std::int64_t kBias = std::int64_t{1} << 59;
  static constexpr std::int64_t kCountMask = kQueuedBit - 1;
  static std::int64_t countOf(std::int64_t word) noexcept { return (word & kCountMask) - kBias; }
  static bool merged(std::int64_t word) noexcept { return (word & kMergedBit) != 0; }

  // Frees the block and what it holds.
  using Destroy = void (*)(StorageBlock*) noexcept;

  // Owned by the calling thread, with one reference (the maker's); throws
  // std::bad_alloc if the thread's record cannot be made.
  explicit StorageBlock(Destroy d);
  StorageBlock(const StorageBlock&) = delete;
  StorageBlock& operator=(const StorageBlock&) = delete;

  // The owner's own references take one compare and an addition.
  bool countsHere() const noexcept {
    return counting.load(std::memory_order_relaxed) == currentThreadRecord;
  }

  void acquire() noexcept {
    if (countsHere()) {
      ++biased;
    } else {
      shared.fetch_add(1, std::memory_order_relaxed);
    }
  }

  void release() noexcept {
    if (countsHere()) {
      if (--biased == 0) ownerLetsGo();
    } else {
      releaseShared();
    }
  }

  ThreadRecord* const owner;
  // The owner while it counts in `biased`, the record of no thread once the
  // counts are merged (written by the owner; other threads only compare it
  // with their own record, which it never is).
  std::atomic<ThreadRecord*> counting;
  std::int64_t biased = 1;  // the owner's references; the maker holds one
  std::atomic<std::int64_t> shared{kBias};
  StorageBlock* nextQueued = nullptr;
  const Destroy destroy;

  // Out of line: the rare paths.
  void ownerLetsGo() noexcept;
  void releaseShared() noexcept;
  // The owner thread merges every block queued to it.
  static void mergeQueued(ThreadRecord* record) noexcept;
};

// Called by every new block: the calling thread's record, made on first use.
ThreadRecord* ownRecord();

}  // namespace Pellam::detail

#pragma GCC visibility pop
