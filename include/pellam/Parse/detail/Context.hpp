// The state of one run of a parser: the input seen so far, the positions that
// may still be returned to, the latest failure, and the memory its suspended
// frames live in.
//
// Input layout: absolute positions count bytes from the start of the run.
// Bytes [base, limit) are in memory at data[0 .. limit - base). While the run
// has seen a single chunk, that chunk is the storage (no copy). When a second
// chunk arrives the live bytes move into a growable buffer that doubles, so
// each byte is copied O(1) times however many chunks are fed; bytes already
// in the buffer are never written again, which is what lets slices handed out
// to the parser's results share it. Bytes before every mark and before the
// current position are not copied on growth: nothing can return to them.
//
// A context belongs to one run at a time; runs on one thread recycle contexts
// (and their frame memory), so a parse that finishes inside its first chunk
// allocates nothing once warmed up.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Internal/Standard.hpp>  // first: a clear message under an older standard

#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <pellam/ByteString/ByteString.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace Pellam::Parse::detail {

// Free lists of coroutine frames by 64-byte size class. A frame carries a
// header naming its pool, so freeing needs no context at hand.
class FramePool {
 public:
  FramePool() = default;
  FramePool(const FramePool&) = delete;
  FramePool& operator=(const FramePool&) = delete;
  ~FramePool();

  void* allocate(std::size_t n);
  // From the pool of the run this thread is executing, if any.
  static void* allocateForCurrentRun(std::size_t n);
  static void deallocate(void* p) noexcept;

 private:
  static constexpr std::size_t kGranule = 64;
  static constexpr std::size_t kClasses = 32;
  struct alignas(16) Header {
    FramePool* pool;
    std::size_t sizeClass;
  };
  struct FreeBlock {
    FreeBlock* next;
  };
  FreeBlock* free_[kClasses] = {};
};

class Context {
 public:
  // Input.
  const char* data = nullptr;
  std::int64_t base = 0;   // absolute position of data[0]
  std::int64_t limit = 0;  // absolute end of the input seen so far
  std::int64_t pos = 0;    // where the parser stands
  bool complete = false;   // no more input will come

  // Positions a running combinator may return to (unordered).
  std::vector<std::int64_t> marks;

  // The latest failure. The texts usually belong to the parser's nodes,
  // which outlive the run; a node made during the run (by a bind) dies
  // before the failure is reported, so the bind that made it copies them
  // into the context first (ownFailure). Failing elsewhere copies nothing:
  // alternatives fail all the time inside parses that succeed.
  std::string_view failMessage;
  std::vector<std::string_view> failContexts;  // innermost first
  std::int64_t failPos = 0;

  // The innermost frame, waiting for input.
  std::coroutine_handle<> suspended;

  // How many starts of a recursive parser are on the machine stack right now.
  // Each costs stack, so deeply nested input is refused (a parse failure)
  // before it can overflow the stack; suspended frames live on the heap and
  // do not count.
  int recursionDepth = 0;

  FramePool frames;

  std::int64_t available() const noexcept { return limit - pos; }
  const unsigned char* at(std::int64_t p) const noexcept {
    return reinterpret_cast<const unsigned char*>(data) + (p - base);
  }
  ByteString slice(std::int64_t from, std::int64_t to) const;

  void fail(std::string_view message) noexcept {
    failMessage = message;
    failContexts.clear();
    failPos = pos;
  }

  // Copies the failure's texts into the context, for when the nodes they
  // belong to are about to go. Texts already copied stay where they are.
  void ownFailure();

  // Inline: begin and finishSingle run once per value read from a stream.
  void begin(ByteString first) noexcept {
    chunk_ = std::move(first);
    data = chunk_.data();
    base = 0;
    limit = chunk_.size();
    pos = 0;
  }
  // Ends a run that saw a single chunk and never suspended: returns its
  // bytes from `from` on, handing the chunk's storage over (no copy, no
  // reference count traffic), and leaves the context clean for the next run.
  // Such a run touched only the positions and the failure fields (no frames
  // waited, nothing was appended, every recursion level was left).
  ByteString finishSingle(std::int64_t from) noexcept {
    ByteString rest = std::move(chunk_).drop(from - base);
    data = nullptr;
    base = limit = pos = 0;
    failMessage = {};
    failContexts.clear();
    failPos = 0;
    return rest;
  }
  void append(const ByteString& more);
  void reset() noexcept;

 private:
  ByteString chunk_;   // the storage while there has been one chunk
  ByteStorage owned_;  // the storage after that
  std::int64_t capacity_ = 0;
  // The copies made by ownFailure; their capacity is kept between runs.
  std::string ownedMessage_;
  std::deque<std::string> ownedContexts_;  // grows without moving what it holds
};

struct ContextRelease {
  void operator()(Context* c) const noexcept;
};
using ContextHandle = std::unique_ptr<Context, ContextRelease>;

// A clean context, recycled from this thread's pool when there is one.
ContextHandle acquireContext();

// Marks the run this thread executes while it is inside parse or feed, so
// that the frames it creates come from its pool. Nests.
class ActiveRun {
 public:
  explicit ActiveRun(Context& c) noexcept;
  ActiveRun(const ActiveRun&) = delete;
  ActiveRun& operator=(const ActiveRun&) = delete;
  ~ActiveRun();
  static Context* current() noexcept;

 private:
  Context* previous_;
};

// Keeps a position in the buffer while a suspended combinator may return to it.
class MarkGuard {
 public:
  MarkGuard(Context& c, std::int64_t p) : c_(&c), p_(p) { c.marks.push_back(p); }
  MarkGuard(const MarkGuard&) = delete;
  MarkGuard& operator=(const MarkGuard&) = delete;
  ~MarkGuard();

 private:
  Context* c_;
  std::int64_t p_;
};

}  // namespace Pellam::Parse::detail

#pragma GCC visibility pop
