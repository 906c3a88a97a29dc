// ChunkLender: how a byte stream lends its chunks to a ChunkCursor
// (ChunkCursor.hpp has the protocol readers use; only the cursor calls a
// lender). The state of a stream derives from it, and the stream's read
// action carries it.
//
//   peekChunk()            the next chunk, held by the lender; null at the
//                          end. Begins a look.
//   consumeChunk(n, taken) ends the look: the first n bytes leave the stream
//                          (moved into *taken unless it is null)
//   leaveChunk()           ends the look, nothing taken
//   holdChunks(lookAt)     makes the looks that follow, until the release,
//                          one step for the other readers of a shared stream
//                          below (a locking wrapper takes its lock; a wrapper
//                          of another stream holds that one) and says whether
//                          it holds anything; lookAt is set to the stream the
//                          holder looks at meanwhile, or left null to go on
//                          looking here
//   releaseChunks()        ends a hold
//
// The window is the inline path: where the lender keeps the chunk its next
// read returns (the pointer there is null while none is ready), the mutex a
// look at it holds (null: none), and the lender that owns that chunk. A
// cursor that finds a chunk there cuts a strict prefix of it in place, with
// no call, and calls the owner's consumeChunk (the mutex held) only to take
// the whole chunk. The streams made by makeInputStream keep their push-back
// list this way (ListLender); a locking wrapper shows the window of the
// stream it wraps, under its mutex.
//
// This header is part of ByteString.hpp: every user of ByteString sees the
// lending of byte streams.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/ByteString/ByteString.hpp>
#include <pellam/Internal/Lending.hpp>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace Pellam {

template <class T>
class InputStream;

namespace Internal {
class ThreadAwareMutex;
}  // namespace Internal

// The lending side of a byte stream's shared state (see the top of this file).
class ChunkLender {
 public:
  // The inline path: the slot of the chunk a read returns next, its lock and
  // its owner.
  struct Window {
    ByteString* const* chunk = nullptr;          // the slot of the ready chunk, or null
    Internal::ThreadAwareMutex* lock = nullptr;  // held by a look at it, or null
    ChunkLender* owner = nullptr;                // whose chunk it is
  };
  // This lender's window (empty slots while it keeps none).
  const Window& window() const noexcept { return window_; }

  // Begins a look: the next chunk, held by the lender; null at the end.
  virtual const ByteString* peekChunk() = 0;
  // Ends the look: the first n bytes leave the stream (into *taken unless null).
  virtual void consumeChunk(std::int64_t n, ByteString* taken) = 0;
  // Ends the look with nothing taken.
  virtual void leaveChunk() = 0;
  // Makes the looks until releaseChunks() one step for the other readers of
  // a shared stream below; true if it holds anything. `lookAt` is set to
  // the stream to look at meanwhile, or left null to go on looking here.
  virtual bool holdChunks(const InputStream<ByteString>*& /*lookAt*/) { return false; }
  // Ends a hold.
  virtual void releaseChunks() noexcept {}

  ChunkLender(const ChunkLender&) = delete;
  ChunkLender& operator=(const ChunkLender&) = delete;

 protected:
  ChunkLender() noexcept = default;
  virtual ~ChunkLender() = default;

  // Set by the lender while it keeps the ready chunk inline.
  Window window_;
};

namespace detail {

// The push-back list of a stream made by makeInputStream (Derived), lending
// from it: a peek with the list empty puts the produced chunk there, where a
// read finds it, and a consume cuts it there in place. The list is the
// window: back() is the ready chunk.
template <class Derived>
class ListLender : public ChunkLender {
 public:
  const ByteString* peekChunk() final {
    if (list_.empty()) {
      list_.reserve(1);  // so that keeping the produced chunk cannot fail
      std::optional<ByteString> x = static_cast<Derived*>(this)->produceNext();
      if (!x) return nullptr;
      pushBack(std::move(*x));
    }
    return &list_.back();
  }
  void consumeChunk(std::int64_t n, ByteString* taken) noexcept final {
    ByteString& top = list_.back();
    if (n >= top.size()) {
      if (taken) *taken = std::move(top);
      list_.pop_back();
      ready_ = list_.empty() ? nullptr : &list_.back();
      return;
    }
    if (taken) *taken = top.take(n);
    top.removePrefix(n);
  }
  void leaveChunk() noexcept final {}

  ListLender(const ListLender&) = delete;
  ListLender& operator=(const ListLender&) = delete;

 protected:
  ListLender() noexcept {
    window_.chunk = &ready_;
    window_.owner = this;
  }
  ~ListLender() override = default;

  bool hasPushedBack() const noexcept { return ready_ != nullptr; }
  ByteString popPushedBack() {
    ByteString x = std::move(list_.back());
    list_.pop_back();
    ready_ = list_.empty() ? nullptr : &list_.back();
    return x;
  }
  void pushBack(ByteString x) {
    list_.push_back(std::move(x));
    ready_ = &list_.back();
  }

 private:
  std::vector<ByteString> list_;  // back() is read first
  ByteString* ready_ = nullptr;   // &list_.back(), or null when the list is empty
};

template <>
struct LendingOf<ByteString> {
  using Lender = ChunkLender;
  template <class Derived>
  using Latched = ListLender<Derived>;
  // The locking wrapper of a byte stream: it lends by holding its mutex over
  // a cursor on the wrapped stream (LockedChunks.cpp).
  static InputStream<ByteString> lockingInputStream(InputStream<ByteString> s);
};

}  // namespace detail

}  // namespace Pellam

#pragma GCC visibility pop
