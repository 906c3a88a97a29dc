// The rare paths of biased reference counting (see detail/Storage.hpp): a
// thread's record and its end, the merge, the queue to an owner, and the
// two kinds of block (bytes of the library's own, and a caller's owner).
#include <pellam/ByteString/ByteString.hpp>

#include <cstddef>
#include <new>

namespace Pellam::detail {

constinit thread_local ThreadRecord* currentThreadRecord = nullptr;
ThreadRecord noThreadRecord;

namespace {

// What an ended thread's queue holds: the address of a byte that is no block.
unsigned char closedQueueMark;
StorageBlock* const kClosedQueue = reinterpret_cast<StorageBlock*>(&closedQueueMark);

constinit thread_local bool threadEnding = false;

void dropHolder(ThreadRecord* record) noexcept {
  if (record != &noThreadRecord && record->holders.fetch_sub(1, std::memory_order_acq_rel) == 1)
    delete record;
}

void freeBlock(StorageBlock* block) noexcept {
  ThreadRecord* owner = block->owner;
  block->destroy(block);
  dropHolder(owner);
}

// Merges a block whose owner will not count it again (the owner itself, or
// a thread that found the owner ended), adding or dropping `sharedChange`
// references with it; frees it when nothing is left.
void merge(StorageBlock* block, std::int64_t sharedChange) noexcept {
  block->counting.store(&noThreadRecord, std::memory_order_relaxed);
  const std::int64_t add = block->biased + sharedChange + StorageBlock::kMergedBit;
  block->biased = 0;
  const std::int64_t word = block->shared.fetch_add(add, std::memory_order_acq_rel) + add;
  if (StorageBlock::countOf(word) == 0) freeBlock(block);
}

// Drops one shared reference of a merged block.
void dropMerged(StorageBlock* block) noexcept {
  const std::int64_t word = block->shared.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (StorageBlock::countOf(word) == 0) freeBlock(block);
}

// The owner thread (or, once it has ended, the thread that closed its
// queue) merges the blocks queued to it, each holding one queue reference.
void mergeList(StorageBlock* queued) noexcept {
  while (queued) {
    StorageBlock* next = queued->nextQueued;
    if (queued->counting.load(std::memory_order_relaxed) == &noThreadRecord) {
      dropMerged(queued);  // merged when the owner let go: only the queue's reference is left
    } else {
      merge(queued, -1);
    }
    queued = next;
  }
}

// Ends the thread's record: what is queued is merged, the queue is closed
// (a later queuer merges for itself), and the thread's hold goes.
struct RecordHolder {
  ThreadRecord* record = nullptr;
  RecordHolder() = default;
  RecordHolder(const RecordHolder&) = delete;
  RecordHolder& operator=(const RecordHolder&) = delete;
  ~RecordHolder() {
    threadEnding = true;
    if (!record) return;
    currentThreadRecord = nullptr;
    mergeList(record->queue.exchange(kClosedQueue, std::memory_order_acq_rel));
    dropHolder(record);
  }
};

struct BytesBlock : StorageBlock {
  static void free(StorageBlock* b) noexcept {
    auto* self = static_cast<BytesBlock*>(b);
    self->~BytesBlock();
    ::operator delete(static_cast<void*>(self));
  }
  BytesBlock() : StorageBlock(&free) {}
  char* bytes() noexcept { return reinterpret_cast<char*>(this + 1); }
};

struct OwnerBlock : StorageBlock {
  static void free(StorageBlock* b) noexcept { delete static_cast<OwnerBlock*>(b); }
  explicit OwnerBlock(std::shared_ptr<const void> o) : StorageBlock(&free), held(std::move(o)) {}
  std::shared_ptr<const void> held;
};

}  // namespace

ThreadRecord* ownRecord() {
  if (ThreadRecord* r = currentThreadRecord) return r;
  if (threadEnding) return &noThreadRecord;
  thread_local RecordHolder holder;
  holder.record = new ThreadRecord;
  currentThreadRecord = holder.record;
  return holder.record;
}

namespace {
ThreadRecord* holdRecord() {
  ThreadRecord* record = ownRecord();
  if (record != &noThreadRecord) record->holders.fetch_add(1, std::memory_order_relaxed);
  return record;
}
}  // namespace

StorageBlock::StorageBlock(Destroy d) : owner(holdRecord()), counting(owner), destroy(d) {
  if (owner == &noThreadRecord) {
    // Counted in the shared field from the start.
    biased = 0;
    counting.store(&noThreadRecord, std::memory_order_relaxed);
    shared.store(kMergedBit | (kBias + 1), std::memory_order_relaxed);
  } else if (owner->queue.load(std::memory_order_relaxed) != nullptr) {
    mergeQueued(owner);
  }
}

void StorageBlock::ownerLetsGo() noexcept {
  ThreadRecord* const record = owner;  // the block may be gone after the merge
  merge(this, 0);
  if (record->queue.load(std::memory_order_relaxed) != nullptr) mergeQueued(record);
}

void StorageBlock::releaseShared() noexcept {
  std::int64_t word = shared.load(std::memory_order_relaxed);
  for (;;) {
    const bool queueIt = !merged(word) && (word & kQueuedBit) == 0 && countOf(word) - 1 < 0;
    // Below zero and not merged: the owner counted references dropped on
    // other threads. This reference then stays, as the queue's.
    const std::int64_t next = queueIt ? word | kQueuedBit : word - 1;
    if (!shared.compare_exchange_weak(word, next, std::memory_order_acq_rel,
                                      std::memory_order_relaxed))
      continue;
    if (!queueIt) {
      if (merged(next) && countOf(next) == 0) freeBlock(this);
      return;
    }
    break;
  }
  StorageBlock* head = owner->queue.load(std::memory_order_acquire);
  do {
    if (head == kClosedQueue) {
      merge(this, -1);  // the owner has ended: its counts are final
      return;
    }
    nextQueued = head;
  } while (!owner->queue.compare_exchange_weak(head, this, std::memory_order_acq_rel,
                                               std::memory_order_acquire));
}

void StorageBlock::mergeQueued(ThreadRecord* record) noexcept {
  mergeList(record->queue.exchange(nullptr, std::memory_order_acq_rel));
}

}  // namespace Pellam::detail

namespace Pellam {

ByteStorage ByteString::allocate(std::int64_t n) {
  const auto size = static_cast<std::size_t>(n < 0 ? 0 : n);
  void* memory = ::operator new(sizeof(detail::BytesBlock) + size);
  detail::BytesBlock* block;
  try {
    block = ::new (memory) detail::BytesBlock();
  } catch (...) {
    ::operator delete(memory);
    throw;
  }
  return ByteStorage(block, block->bytes());
}

ByteString::ByteString(std::shared_ptr<const void> owner, const char* data, std::int64_t size)
    : data_(data), size_(size) {
  if (owner) block_ = new detail::OwnerBlock(std::move(owner));
}

}  // namespace Pellam
