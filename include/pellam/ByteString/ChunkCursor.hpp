// ChunkCursor: the protocol for readers that use part of a chunk of a byte
// stream and leave the rest in the stream (splitters, the parser adapter,
// readExactly, takeBytesWhile, and readers of your own).
//
// A look is two calls:
//
//   ChunkCursor cursor(in);
//   if (const ByteString* chunk = cursor.peek()) {   // begins a look
//     std::int64_t n = /* how many leading bytes of *chunk to use */;
//     ByteString used = chunk->take(n);               // optional: a slice
//     cursor.consume(n);                              // ends the look
//   }
//
// peek() gives the chunk the next read of `in` would return (a value pushed
// back included), without taking it out of the stream, or null when the
// stream has ended (then no look has begun). Empty chunks are given like any
// other. If the stream throws, no look has begun and nothing has changed.
//
// The peeked chunk and its bytes are valid until the look ends; a copy or a
// slice of it (which shares the storage) stays valid for as long as it lives,
// like any ByteString.
//
// consume(n), 0 <= n <= chunk->size(), ends the look: the first n bytes leave
// the stream and the rest is what the next read returns; a chunk with no byte
// left is gone (consume(0) takes an empty chunk). take(n) does the same and
// returns those n bytes (the whole chunk is handed over without a copy of its
// reference). leave() ends the look with nothing taken: the chunk stays in
// the stream exactly as it was peeked. A cursor destroyed during a look
// leaves it, so a reader that throws between peek and consume loses nothing:
// the chunk it was working on is the next one the stream returns.
//
// During a look nothing else may use the stream: no read, push-back or other
// cursor (on a locking stream the look holds the stream's lock, so another
// thread waits until the look ends and the same thread would deadlock). Keep
// a look short: scan, cut, consume. A cursor is for one thread and may make
// any number of looks, one after the other; it refers to `in`, which must
// outlive it.
//
// Where the work is done: a stream whose state lends its chunks (a
// ChunkLender, ChunkLender.hpp: every stream made by makeInputStream, the
// locking wrappers, handle streams, concatInputStreams, the decompressors,
// countInput, the rate guard) keeps the chunk where it is and consume only
// moves the start of it: no copy, and where the chunk lies in the lender's
// window (a stream made by makeInputStream) no call at all while the chunk
// lasts. Any other stream is looked at through its read and push-back: peek
// reads the chunk into the cursor, consume pushes the rest back with the
// stream's unRead (the same effect, one read and one push-back per look).
// If that push-back throws, the look has ended and the exception passes.
//
// A piece that spans chunks takes several looks, and on a stream shared by
// threads another reader could take a chunk between them. hold() makes the
// looks that follow one step for the other threads: on a locking stream it
// takes the stream's lock (and that of every locking stream below it, also
// below countInput or the rate guard) until release() or the cursor's end;
// on any other stream it does nothing. During
// a hold, between looks, unRead() pushes a chunk back into the stream under
// the same hold (a reader that gives back what it took before it throws).
// A hold keeps every other reader of the stream waiting: take it for one
// piece at a time.
//
// To make a stream of your own lend its chunks, derive its shared state
// from ChunkLender and make the stream with streamOver; or build it with
// makeInputStream, which lends for you.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/ByteString/ByteString.hpp>
#include <pellam/ByteString/ChunkLender.hpp>
#include <pellam/Internal/Stream.hpp>
#include <pellam/Internal/ThreadAwareMutex.hpp>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace Pellam::Internal {

// A reader's view of the chunk at hand of a byte stream (see the top of this file).
class ChunkCursor {
 public:
  // A cursor on `in`, which must outlive it; no look is open.
  explicit ChunkCursor(const InputStream<ByteString>& in) noexcept : origin_(in) { target(in); }
  ChunkCursor(const ChunkCursor&) = delete;
  ChunkCursor& operator=(const ChunkCursor&) = delete;
  ~ChunkCursor() {
    if (look_ != Look::None) leaveQuietly();
    if (heldLender_) release();
  }

  // Begins a look: the next chunk, left in the stream; null at its end.
  // Precondition: no look is open.
  [[gnu::always_inline]] const ByteString* peek() {
    if (window_) {
      if (windowLock_) windowLock_->lock();
      if (ByteString* chunk = *window_) {
        look_ = Look::Window;
        return chunk;
      }
      if (windowLock_) windowLock_->unlock();
    }
    if (lender_) {
      const ByteString* chunk = lender_->peekChunk();
      look_ = chunk ? Look::Lender : Look::None;
      return chunk;
    }
    return peekByRead();
  }

  // peek(), where the chunk is at hand: ready in the stream's window, or
  // lent by a stream without one. Null (no look begun) where the look would
  // have the stream produce a chunk into its window or read a stream that
  // does not lend, and at the end: peek() then says which. For a reader
  // whose usual case is a cut of a chunk already there (a splitter's next
  // line).
  [[gnu::always_inline]] const ByteString* peekAtHand() {
    if (window_) {
      if (windowLock_) windowLock_->lock();
      if (ByteString* chunk = *window_) {
        look_ = Look::Window;
        return chunk;
      }
      if (windowLock_) windowLock_->unlock();
      return nullptr;
    }
    if (!lender_) return nullptr;
    const ByteString* chunk = lender_->peekChunk();
    look_ = chunk ? Look::Lender : Look::None;
    return chunk;
  }

  // Ends the look, taking the first n bytes (0 <= n <= size of the chunk).
  [[gnu::always_inline]] void consume(std::int64_t n) { finish(n, nullptr); }

  // Ends the look, taking the first n bytes and returning them.
  [[gnu::always_inline]] ByteString take(std::int64_t n) {
    ByteString taken;
    finish(n, &taken);
    return taken;
  }

  // Ends the look with nothing taken.
  void leave() {
    const Look look = std::exchange(look_, Look::None);
    if (look == Look::Window) {  // the chunk is still where the next read finds it
      if (windowLock_) windowLock_->unlock();
      return;
    }
    if (look == Look::Lender) return lender_->leaveChunk();
    ByteString chunk = std::move(*held_);
    held_.reset();
    in_->_unRead(std::move(chunk));
  }

  // Whether a look is open.
  bool looking() const noexcept { return look_ != Look::None; }

  // Holds the stream over the looks that follow (see above); no look may be
  // open, and no hold. If taking the hold throws, nothing is held.
  void hold() {
    if (!lender_) return;
    const InputStream<ByteString>* lookAt = nullptr;
    if (!lender_->holdChunks(lookAt)) return;
    heldLender_ = lender_;
    if (lookAt) target(*lookAt);
  }

  // Ends a hold (nothing if there is none); no look may be open.
  void release() noexcept {
    if (!heldLender_) return;
    ChunkLender* lender = std::exchange(heldLender_, nullptr);
    target(origin_);
    lender->releaseChunks();
  }

  // Pushes x back into the stream, under the hold if there is one; no look
  // may be open.
  void unRead(ByteString x) const { in_->_unRead(std::move(x)); }

 private:
  enum class Look : unsigned char { None, Window, Lender, Read };

  // Looks go to s from now on.
  void target(const InputStream<ByteString>& s) noexcept {
    in_ = &s;
    lender_ = s._read.lender();
    if (lender_) {
      const ChunkLender::Window& w = lender_->window();
      window_ = w.chunk;
      windowLock_ = w.lock;
      windowOwner_ = w.owner;
    } else {
      window_ = nullptr;
    }
  }

  // The lending paths are short and inline (they sit on the per-line path of
  // the splitters); the others are kept out of line.
  [[gnu::always_inline]] void finish(std::int64_t n, ByteString* taken) {
    const Look look = std::exchange(look_, Look::None);
    if (look == Look::Window) {
      // A strict prefix is cut here; the whole chunk is the owner's to take
      // (its consume does not throw). The window's mutex is held either way.
      ByteString& chunk = **window_;
      if (n < chunk.size()) {
        if (taken) *taken = chunk.take(n);
        chunk.removePrefix(n);
      } else {
        windowOwner_->consumeChunk(n, taken);
      }
      if (windowLock_) windowLock_->unlock();
      return;
    }
    if (look == Look::Lender) return lender_->consumeChunk(n, taken);
    finishByPushBack(n, taken);
  }

  [[gnu::noinline]] const ByteString* peekByRead() {
    held_ = in_->_read();
    look_ = held_ ? Look::Read : Look::None;
    return held_ ? &*held_ : nullptr;
  }

  [[gnu::noinline]] void finishByPushBack(std::int64_t n, ByteString* taken) {
    ByteString chunk = std::move(*held_);
    held_.reset();
    if (taken) *taken = chunk.take(n);
    ByteString rest = std::move(chunk).drop(n);
    if (!rest.empty()) in_->_unRead(std::move(rest));
  }

  // From the destructor, perhaps during unwinding: a push-back that throws
  // there cannot be reported (that chunk is then lost with its stream's
  // failure).
  void leaveQuietly() noexcept {
    try {
      leave();
    } catch (...) {
    }
  }

  const InputStream<ByteString>& origin_;  // the stream the cursor was made on
  const InputStream<ByteString>* in_;      // where looks go: origin_, or what a hold gave
  ChunkLender* lender_;                    // in_'s, or null
  ByteString* const* window_;              // its window's slot, or null
  ThreadAwareMutex* windowLock_ = nullptr;
  ChunkLender* windowOwner_ = nullptr;
  std::optional<ByteString> held_;  // the peeked chunk, for a stream that does not lend
  Look look_ = Look::None;
  ChunkLender* heldLender_ = nullptr;  // the lender a hold holds, or null
};

// The inline path of a cursor's look, kept by a reader that cuts the chunk
// at hand once per call (a splitter's next line) and would otherwise make a
// cursor for each: the window of the stream's lender (ChunkLender.hpp), or
// none. It refers to the lender, not to the stream object, so it may be
// copied and moved with the reader that owns the stream.
class ChunkWindow {
 public:
  // The window of `in`'s lender, or none.
  explicit ChunkWindow(const InputStream<ByteString>& in) noexcept {
    if (ChunkLender* lender = in._read.lender()) {
      const ChunkLender::Window& w = lender->window();
      slot_ = w.chunk;
      lock_ = w.lock;
    }
  }

  // Whether the stream has a window.
  explicit operator bool() const noexcept { return slot_ != nullptr; }

  // If the chunk the next read returns is ready in the window, one look at
  // it (under the window's mutex, if it has one): cut(chunk) returns how many
  // leading bytes leave the stream, fewer than the chunk holds (0: none).
  // If cut throws, nothing is taken. Returns whether bytes were taken.
  // Precondition: the stream has a window.
  template <class Cut>
  [[gnu::always_inline]] bool cutReady(Cut&& cut) {
    Hold hold(lock_);
    ByteString* chunk = *slot_;
    if (!chunk) return false;
    const std::int64_t n = cut(static_cast<const ByteString&>(*chunk));
    if (n == 0) return false;
    chunk->removePrefix(n);
    return true;
  }

 private:
  struct Hold {
    explicit Hold(ThreadAwareMutex* m) : mutex(m) {
      if (mutex) mutex->lock();
    }
    ~Hold() {
      if (mutex) mutex->unlock();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ThreadAwareMutex* mutex;
  };

  ByteString* const* slot_ = nullptr;
  ThreadAwareMutex* lock_ = nullptr;
};

}  // namespace Pellam::Internal

#pragma GCC visibility pop
