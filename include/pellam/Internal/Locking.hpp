// Thread-safe wrappers: one mutex per wrapper serialises the wrapped stream's
// operations. The mutex is not re-entrant: an operation of the wrapped stream
// must not call back into the same wrapper. It costs no atomic instruction
// while the process has a single thread (ThreadAwareMutex.hpp).
#pragma once
#pragma GCC visibility push(default)

#include <pellam/ByteString/ByteString.hpp>
#include <pellam/Internal/ChunkCursor.hpp>
#include <pellam/Internal/Primitives.hpp>
#include <pellam/Internal/ThreadAwareMutex.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

namespace Pellam::Internal {

namespace detail {

// The state of a locking input stream. A stream of byte chunks lends them
// through the wrapped stream: the lock is taken by the peek and released when
// the look ends, so one look-and-consume is one step for the other threads,
// as one read is. When the wrapped stream keeps its chunks on a list of its
// own (a stream made by makeInputStream, a handle stream, a decompressor),
// that list is this stream's too, under the mutex: a cursor or a splitter
// then cuts there inline, taking and releasing the mutex itself.
template <class T>
struct LockedInput {
  explicit LockedInput(InputStream<T> s) : inner(std::move(s)) {}
  InputStream<T> inner;
  ThreadAwareMutex mutex;

  std::optional<T> read() {
    std::lock_guard lock(mutex);
    return inner._read();
  }
  void unRead(T x) {
    std::lock_guard lock(mutex);
    inner._unRead(std::move(x));
  }
};

struct LockedChunkInput : LockedInput<ByteString> {
  explicit LockedChunkInput(InputStream<ByteString> s)
      : LockedInput(std::move(s)),
        // A list behind a mutex of its own (a locking stream wrapped again)
        // is reached through its stream's operations, which take that mutex.
        innerList(inner._read.lentChunksLock() ? nullptr : inner._read.lentChunks()) {}
  std::vector<ByteString>* innerList;  // the wrapped stream's list, or null
  std::optional<ChunkCursor> look;     // engaged while a look without a list holds the mutex
  bool innerHeld = false;              // whether a hold holds the wrapped stream too; the holder's

  std::vector<ByteString>* lentChunks() noexcept { return innerList; }
  ThreadAwareMutex* lentChunksLock() noexcept { return &mutex; }

  const ByteString* peekChunk() {
    std::unique_lock lock(mutex);
    if (innerList) {
      if (innerList->empty()) {
        // The wrapped stream produces the next chunk onto its list.
        ChunkCursor produce(inner);
        if (!produce.peek()) return nullptr;
        produce.leave();  // on a list: the chunk stays there
      }
      lock.release();  // held until the look ends
      return &innerList->back();
    }
    look.emplace(inner);
    const ByteString* chunk = nullptr;
    try {
      chunk = look->peek();
    } catch (...) {
      look.reset();
      throw;
    }
    if (!chunk) {
      look.reset();
      return nullptr;
    }
    lock.release();
    return chunk;
  }
  void consumeChunk(std::int64_t n, ByteString* taken) {
    std::unique_lock lock(mutex, std::adopt_lock);
    if (!look) return Pellam::detail::consumeListTop(*innerList, n, taken);
    Ending ending{look};
    if (taken) {
      *taken = look->take(n);
    } else {
      look->consume(n);
    }
  }
  void leaveChunk() {
    std::unique_lock lock(mutex, std::adopt_lock);
    if (!look) return;
    Ending ending{look};
    look->leave();
  }

  // A hold: the mutex, and a hold of the wrapped stream if that is a locking
  // stream too (another wrapper of it may have readers of its own). Lock
  // order is outer first, as for a look.
  const InputStream<ByteString>* holdChunks() {
    std::unique_lock lock(mutex);
    const Pellam::detail::LendingOps<ByteString>* ops = inner._read.lendingOps();
    const InputStream<ByteString>* held = &inner;
    if (ops && ops->hold) held = ops->hold(inner._read.lendingState());
    innerHeld = held != &inner;
    lock.release();  // held until releaseChunks
    return held;
  }
  void releaseChunks() noexcept {
    if (innerHeld) inner._read.lendingOps()->release(inner._read.lendingState());
    mutex.unlock();
  }

 private:
  struct Ending {
    std::optional<ChunkCursor>& look;
    ~Ending() { look.reset(); }
  };
};

}  // namespace detail

// s with every read and push-back under the wrapper's mutex; any thread may
// use the result. Exceptions of s pass through, the mutex released. For a
// byte stream, a look of a ChunkCursor holds the mutex from peek to consume.
template <class T>
InputStream<T> lockingInputStream(InputStream<T> s) {
  if constexpr (std::is_same_v<T, ByteString>) {
    return streamOver<T>(std::make_shared<detail::LockedChunkInput>(std::move(s)));
  } else {
    return streamOver<T>(std::make_shared<detail::LockedInput<T>>(std::move(s)));
  }
}

// The closed flag is exchanged atomically outside the mutex, so exactly one
// end of stream ever reaches the wrapped stream, whichever threads race to
// write it; later writes return without taking the mutex. A value whose
// writer was already waiting for the mutex when the end went through is
// dropped too: nothing reaches the wrapped stream after its end.
// s with every write under the wrapper's mutex; any thread may use the result.
template <class T>
OutputStream<T> lockingOutputStream(OutputStream<T> s) {
  struct State {
    explicit State(OutputStream<T> s) : inner(std::move(s)) {}
    OutputStream<T> inner;
    ThreadAwareMutex mutex;
    std::atomic<bool> closed{false};
  };
  auto state = std::make_shared<State>(std::move(s));
  return OutputStream<T>(Pellam::detail::SharedTag{}, [state](std::optional<T> v) {
    if (state->closed.load(std::memory_order_acquire)) return;
    if (!v && state->closed.exchange(true, std::memory_order_acq_rel)) return;
    std::lock_guard lock(state->mutex);
    if (v && state->closed.load(std::memory_order_acquire)) return;
    state->inner._write(std::move(v));
  });
}

}  // namespace Pellam::Internal

#pragma GCC visibility pop
