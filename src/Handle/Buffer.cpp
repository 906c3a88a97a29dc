#include <pellam/Handle/Buffer.hpp>

#include <utility>

namespace Pellam {

BufferPool::BufferPool(std::int64_t blockSize, std::size_t keep)
    : shelf_(std::make_shared<Shelf>()), blockSize_(blockSize) {
  shelf_->keep = keep;
  shelf_->idle.reserve(keep);  // so that returning a block never allocates
}

std::shared_ptr<char> BufferPool::acquire() {
  detail::AlignedBlock block;
  {
    std::lock_guard lock(shelf_->mutex);
    if (!shelf_->idle.empty()) {
      block = std::move(shelf_->idle.back());
      shelf_->idle.pop_back();
    }
  }
  if (!block) {
    block.reset(static_cast<char*>(
        ::operator new(static_cast<std::size_t>(blockSize_), detail::kBlockAlignment)));
  }
  // The deleter holds the shelf, so a block released after its pool is gone
  // still has somewhere to go (and is freed there once the shelf dies).
  // If the control block cannot be allocated, shared_ptr runs the deleter.
  return std::shared_ptr<char>(block.release(), [shelf = shelf_](char* p) {
    detail::AlignedBlock owned(p);
    std::lock_guard lock(shelf->mutex);
    if (shelf->idle.size() < shelf->keep) shelf->idle.push_back(std::move(owned));
  });
}

}  // namespace Pellam
