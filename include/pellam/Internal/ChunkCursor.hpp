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
// Where the work is done: a stream whose state lends its chunks (every
// stream made by makeInputStream, the locking wrappers, handle streams,
// concatInputStreams, the decompressors) keeps the chunk where it is and
// consume only moves the start of it: no copy, and on a stream made by
// makeInputStream no call at all while the chunk lasts (the state produces a
// chunk only when its list is empty). Any other stream is looked at through its read and push-back:
// peek reads the chunk into the cursor, consume pushes the rest back with
// the stream's unRead (the same effect, one read and one push-back per look).
// If that push-back throws, the look has ended and the exception passes.
//
// A piece that spans chunks takes several looks, and on a stream shared by
// threads another reader could take a chunk between them. hold() makes the
// looks that follow one step for the other threads: on a locking stream it
// takes the stream's lock (and that of every locking stream below it) until
// release() or the cursor's end; on any other stream it does nothing. During
// a hold, between looks, unRead() pushes a chunk back into the stream under
// the same hold (a reader that gives back what it took before it throws).
// A hold keeps every other reader of the stream waiting: take it for one
// piece at a time.
//
// To make a stream of your own lend its chunks, give its shared state the
// three members of LendsChunks (StreamActions.hpp) and make the stream with
// streamOver; or build it with makeInputStream, which lends for you.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/ByteString/ByteString.hpp>
#include <pellam/Internal/Stream.hpp>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace Pellam::Internal {

class ChunkCursor {
 public:
  explicit ChunkCursor(const InputStream<ByteString>& in) noexcept : origin_(in) { target(in); }
  ChunkCursor(const ChunkCursor&) = delete;
  ChunkCursor& operator=(const ChunkCursor&) = delete;
  ~ChunkCursor() {
    if (looking_) leaveQuietly();
    if (heldOps_) release();
  }

  // Begins a look: the next chunk, left in the stream; null at its end.
  // Precondition: no look is open.
  [[gnu::always_inline]] const ByteString* peek() {
    if (list_) {
      if (listLock_) listLock_->lock();
      if (!list_->empty()) {
        looking_ = true;
        return &list_->back();
      }
      if (listLock_) listLock_->unlock();
    }
    if (ops_) {
      const ByteString* chunk = ops_->peek(self_);
      looking_ = chunk != nullptr;
      return chunk;
    }
    return peekByRead();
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
    looking_ = false;
    if (list_) {  // the chunk is still where the next read finds it
      if (listLock_) listLock_->unlock();
      return;
    }
    if (ops_) return ops_->leave(self_);
    ByteString chunk = std::move(*held_);
    held_.reset();
    in_->_unRead(std::move(chunk));
  }

  // Whether a look is open.
  bool looking() const noexcept { return looking_; }

  // Holds the stream over the looks that follow (see above); no look may be
  // open, and no hold. If taking the hold throws, nothing is held.
  void hold() {
    if (!ops_ || !ops_->hold) return;
    const InputStream<ByteString>* held = ops_->hold(self_);
    heldOps_ = ops_;
    heldSelf_ = self_;
    target(*held);
  }

  // Ends a hold (nothing if there is none); no look may be open.
  void release() noexcept {
    if (!heldOps_) return;
    const Pellam::detail::LendingOps<ByteString>* ops = std::exchange(heldOps_, nullptr);
    target(origin_);
    ops->release(heldSelf_);
  }

  // Pushes x back into the stream, under the hold if there is one; no look
  // may be open.
  void unRead(ByteString x) const { in_->_unRead(std::move(x)); }

 private:
  // Looks go to s from now on.
  void target(const InputStream<ByteString>& s) noexcept {
    in_ = &s;
    ops_ = s._read.lendingOps();
    self_ = s._read.lendingState();
    list_ = s._read.lentChunks();
    listLock_ = s._read.lentChunksLock();
  }

  // The lending paths are short and inline (they sit on the per-line path of
  // the splitters); the others are kept out of line.
  [[gnu::always_inline]] void finish(std::int64_t n, ByteString* taken) {
    looking_ = false;
    if (list_) {
      // The state's own consume, done here (LendsFromList); a look of a
      // locked list holds its mutex, whichever way the peek went.
      Pellam::detail::consumeListTop(*list_, n, taken);
      if (listLock_) listLock_->unlock();
      return;
    }
    if (ops_) return ops_->consume(self_, n, taken);
    finishByPushBack(n, taken);
  }

  [[gnu::noinline]] const ByteString* peekByRead() {
    held_ = in_->_read();
    looking_ = held_.has_value();
    return looking_ ? &*held_ : nullptr;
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
  const Pellam::detail::LendingOps<ByteString>* ops_;
  void* self_;
  std::vector<ByteString>* list_;   // where a LendsFromList state keeps its chunks, or null
  ThreadAwareMutex* listLock_;      // the mutex a look on that list holds, or null
  std::optional<ByteString> held_;  // the peeked chunk, for a stream that does not lend
  bool looking_ = false;
  const Pellam::detail::LendingOps<ByteString>* heldOps_ = nullptr;  // of the held stream
  void* heldSelf_ = nullptr;
};

}  // namespace Pellam::Internal

#pragma GCC visibility pop
