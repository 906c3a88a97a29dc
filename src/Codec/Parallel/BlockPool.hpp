// BlockPool: output memory for the units of a parallel decoder, used again
// once the last holder of a block lets go of it.
//
// A unit's output is written by a worker and handed on, often to a write(2)
// on the consumer's thread, then released. Fresh memory for every unit
// costs a page fault per page on the worker that first touches it, and
// giving it back to the system costs an unmap (a TLB flush on every core
// the process runs on) on the thread that releases it. A block taken again
// costs neither: its pages stay faulted in, and the one just released is
// the one most likely still in the cache. Blocks start on a page boundary
// (the kernel copies to and from page-aligned memory fastest).
//
// take(n) gives a block of at least n bytes: the smallest idle one that
// fits and is not more than twice n, or a fresh one (rounded up to a whole
// number of 64 KiB granules, so that units of nearly the same size share
// blocks). A block goes back to the pool when its last shared_ptr is
// released, on any thread; at most `keep` idle blocks are kept (the
// smallest are freed first), so the pool never holds more memory than was
// in use at once, bounded by its owner's units in flight and what the
// consumer still holds. A block released after its pool is gone is freed.
//
// Threads: take and the release of blocks may run on any threads at once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace Pellam::Codec::detail {

class BlockPool {
 public:
  explicit BlockPool(std::size_t keep) : shelf_(std::make_shared<Shelf>()) {
    shelf_->keep = keep;
    shelf_->idle.reserve(keep + 1);  // so that a release never allocates
  }

  // A block of at least n bytes (n >= 0); throws std::bad_alloc.
  std::shared_ptr<char> take(std::int64_t n) {
    const std::int64_t need = std::max<std::int64_t>(n, 1);
    Owned block;
    {
      std::lock_guard lock(shelf_->mutex);
      std::vector<Owned>& idle = shelf_->idle;
      auto best = idle.end();
      for (auto it = idle.begin(); it != idle.end(); ++it) {
        if (it->capacity >= need && it->capacity / 2 <= need &&
            (best == idle.end() || it->capacity < best->capacity)) {
          best = it;
        }
      }
      if (best != idle.end()) {
        block = std::move(*best);
        *best = std::move(idle.back());
        idle.pop_back();
      }
    }
    if (!block.memory) {
      const std::int64_t capacity = (need + kGranule - 1) / kGranule * kGranule;
      block.memory.reset(
          static_cast<char*>(::operator new(static_cast<std::size_t>(capacity), kAlignment)));
      block.capacity = capacity;
    }
    const std::int64_t capacity = block.capacity;
    // The deleter holds the shelf, so a block released after the pool is
    // gone still has somewhere to go. If the control block cannot be
    // allocated, shared_ptr runs the deleter (the block goes back) and throws.
    return std::shared_ptr<char>(block.memory.release(), [shelf = shelf_, capacity](char* p) {
      Owned back{Memory(p), capacity};
      Owned dropped;  // freed after the lock is let go
      std::lock_guard lock(shelf->mutex);
      std::vector<Owned>& idle = shelf->idle;
      if (shelf->keep == 0) {
        dropped = std::move(back);
        return;
      }
      if (idle.size() < shelf->keep) {
        idle.push_back(std::move(back));
        return;
      }
      auto smallest =
          std::min_element(idle.begin(), idle.end(),
                           [](const Owned& a, const Owned& b) { return a.capacity < b.capacity; });
      if (smallest->capacity < capacity) std::swap(*smallest, back);
      dropped = std::move(back);
    });
  }

  // How many idle blocks the pool holds now.
  std::size_t idleBlocks() const {
    std::lock_guard lock(shelf_->mutex);
    return shelf_->idle.size();
  }

 private:
  static constexpr std::int64_t kGranule = 64 << 10;
  static constexpr std::align_val_t kAlignment{4096};
  struct Free {
    void operator()(char* p) const noexcept { ::operator delete(p, kAlignment); }
  };
  using Memory = std::unique_ptr<char, Free>;
  struct Owned {
    Memory memory;
    std::int64_t capacity = 0;
  };
  struct Shelf {
    mutable std::mutex mutex;
    std::vector<Owned> idle;
    std::size_t keep = 0;
  };
  std::shared_ptr<Shelf> shelf_;
};

}  // namespace Pellam::Codec::detail
