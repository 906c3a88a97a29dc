#include <algorithm>
#include <new>
#include <pellam/Parse/detail/Context.hpp>

namespace Pellam::Parse::detail {

FramePool::~FramePool() {
  // Frees the blocks on the lists. One still handed out names this pool in its Header, so it must
  // come back before the pool is destroyed.
  for (FreeBlock*& head : free_) {
    while (head) {
      FreeBlock* next = head->next;
      ::operator delete(static_cast<void*>(head));
      head = next;
    }
  }
}

void* FramePool::allocate(std::size_t n) {
  const std::size_t total = n + sizeof(Header);
  // Rounds up to whole granules, header included, so any free block of a class fits any request of
  // that class. With a granule of 64, say, a total of 100 gives class 2, a block of 128 bytes.
  const std::size_t sizeClass = (total + kGranule - 1) / kGranule;
  void* block;
  if (sizeClass < kClasses) {
    if (FreeBlock* head = free_[sizeClass]) {
      free_[sizeClass] = head->next;
      block = head;
    } else {
      block = ::operator new(sizeClass* kGranule);
    }
    // Needed for recycled blocks too, since deallocate has put a FreeBlock over the old Header.
    new (block) Header{this, sizeClass};
  } else {
    block = ::operator new(total);
    new (block) Header{nullptr, 0};
  }
  return static_cast<char*>(block) + sizeof(Header);
}

void* FramePool::allocateForCurrentRun(std::size_t n) {
  if (Context* c = ActiveRun::current()) return c->frames.allocate(n);
  // Outside a run there is no pool. The null pool in the Header tells deallocate to give the block
  // straight back to the heap.
  void* block = ::operator new(n + sizeof(Header));
  new (block) Header{nullptr, 0};
  return static_cast<char*>(block) + sizeof(Header);
}

void FramePool::deallocate(void* p) noexcept {
  void* block = static_cast<char*>(p) - sizeof(Header);
  // Copied out first, because the FreeBlock built below overwrites it. The block returns to the
  // pool it came from, whichever run is current.
  Header h = *static_cast<Header*>(block);
  if (!h.pool) {
    ::operator delete(block);
    return;
  }
  auto* freed = new (block) FreeBlock{h.pool->free_[h.sizeClass]};
  h.pool->free_[h.sizeClass] = freed;
}

ByteString Context::slice(std::int64_t from, std::int64_t to) const {
  if (to <= from) return ByteString();
  // Positions are absolute, and base is that of data[0]: with base 100, slice(105, 108) takes the
  // 3 bytes at offset 5.
  if (owned_) return ByteString(owned_, data + (from - base), to - from);
  // A leftover runs to the end of the chunk: drop alone copies the owner once.
  if (to - base == chunk_.size()) return chunk_.drop(from - base);
  return chunk_.slice(from - base, to - from);
}

void Context::append(const ByteString& more) {
  const std::int64_t m = more.size();
  if (m == 0) return;
  if (owned_ && (limit - base) + m <= capacity_) {
    std::memcpy(owned_.get() + (limit - base), more.data(), static_cast<std::size_t>(m));
    limit += m;
    return;
  }
  std::int64_t keepFrom = std::min(pos, limit);
  for (std::int64_t p : marks) keepFrom = std::min(keepFrom, p);
  const std::int64_t live = limit - keepFrom;
  const std::int64_t capacity = std::max<std::int64_t>(2 * (live + m), 4096);
  ByteStorage storage = ByteString::allocate(capacity);
  if (live > 0) std::memcpy(storage.get(), at(keepFrom), static_cast<std::size_t>(live));
  std::memcpy(storage.get() + live, more.data(), static_cast<std::size_t>(m));
  owned_ = std::move(storage);
  capacity_ = capacity;
  chunk_ = ByteString();
  data = owned_.get();
  base = keepFrom;
  limit += m;
}

void Context::ownFailure() {
  // failContexts only ever grows at its end or is cleared, so an entry
  // copied before sits at the same index as its copy.
  if (failMessage.data() != ownedMessage_.data() || failMessage.size() != ownedMessage_.size()) {
    ownedMessage_.assign(failMessage.data(), failMessage.size());
    failMessage = ownedMessage_;
  }
  if (ownedContexts_.size() < failContexts.size()) ownedContexts_.resize(failContexts.size());
  for (std::size_t i = 0; i < failContexts.size(); ++i) {
    std::string& copy = ownedContexts_[i];
    if (failContexts[i].data() == copy.data() && failContexts[i].size() == copy.size()) continue;
    copy.assign(failContexts[i].data(), failContexts[i].size());
    failContexts[i] = copy;
  }
}

// frames is left alone, so its free blocks serve the next run.
void Context::reset() noexcept {
  chunk_ = ByteString();
  owned_.reset();
  capacity_ = 0;
  data = nullptr;
  base = limit = pos = 0;
  complete = false;
  marks.clear();
  failMessage = {};
  failContexts.clear();
  failPos = 0;
  suspended = {};
  recursionDepth = 0;
}

namespace {
thread_local Context* activeRun = nullptr;
}  // namespace

// Saving the previous Context lets runs nest. They must end in reverse order, on the thread that
// began them.
ActiveRun::ActiveRun(Context& c) noexcept : previous_(activeRun) { activeRun = &c; }
ActiveRun::~ActiveRun() { activeRun = previous_; }
Context* ActiveRun::current() noexcept { return activeRun; }

namespace {

// Contexts kept for reuse by the runs of one thread.
struct ContextPool {
  std::vector<std::unique_ptr<Context>> spare;
  // Handles may be released later in thread exit than this, and the flag tells them that the pool
  // is gone.
  ~ContextPool() { alive = false; }
  static thread_local bool alive;
};
thread_local bool ContextPool::alive = true;
thread_local ContextPool pool;

constexpr std::size_t kMaxSpare = 8;

}  // namespace

void ContextRelease::operator()(Context* c) const noexcept {
  // Takes ownership first, so that the early return and a failed push_back both free the Context.
  std::unique_ptr<Context> owned(c);
  if (!ContextPool::alive || pool.spare.size() >= kMaxSpare) return;
  c->reset();
  try {
    pool.spare.push_back(std::move(owned));
  } catch (...) {
    // Out of memory while recycling: just free it.
  }
}

ContextHandle acquireContext() {
  if (ContextPool::alive && !pool.spare.empty()) {
    Context* c = pool.spare.back().release();
    pool.spare.pop_back();
    return ContextHandle(c);
  }
  return ContextHandle(new Context());
}

MarkGuard::~MarkGuard() {
  auto& m = c_->marks;
  auto it = std::find(m.begin(), m.end(), p_);
  if (it != m.end()) {
    *it = m.back();
    m.pop_back();
  }
}

}  // namespace Pellam::Parse::detail
