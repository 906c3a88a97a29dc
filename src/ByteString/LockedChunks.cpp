// The locking wrapper of a byte stream. It lends through the wrapped stream:
// the mutex is taken by the peek and released when the look ends, so one
// look-and-consume is one step for the other threads, as one read is. When
// the wrapped stream keeps its chunk in a window with no mutex of its own (a
// stream made by makeInputStream, a handle stream, a decompressor), that
// window is this stream's too, under the mutex: a cursor then cuts there
// inline, taking and releasing the mutex itself. A hold takes the mutex
// over several looks, and holds the wrapped stream too if that is a locking
// stream (another wrapper of it may have readers of its own); the lock order
// is outer first, as for a look.
#include <pellam/ByteString/ChunkCursor.hpp>
#include <pellam/ByteString/ChunkLender.hpp>
#include <pellam/Internal/Locking.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace Pellam {

namespace {

class LockedChunkInput final : public ChunkLender {
 public:
  explicit LockedChunkInput(InputStream<ByteString> s) : inner_(std::move(s)) {
    if (ChunkLender* lender = inner_._read.lender()) {
      const Window& w = lender->window();
      if (w.chunk && !w.lock) window_ = Window{w.chunk, &mutex_, w.owner};
    }
  }

  std::optional<ByteString> read() {
    std::lock_guard lock(mutex_);
    return inner_._read();
  }
  void unRead(ByteString x) {
    std::lock_guard lock(mutex_);
    inner_._unRead(std::move(x));
  }

  const ByteString* peekChunk() override {
    std::unique_lock lock(mutex_);
    look_.emplace(inner_);
    const ByteString* chunk = nullptr;
    try {
      chunk = look_->peek();
    } catch (...) {
      look_.reset();
      throw;
    }
    if (!chunk) {
      look_.reset();
      return nullptr;
    }
    lock.release();  // held until the look ends
    return chunk;
  }
  void consumeChunk(std::int64_t n, ByteString* taken) override {
    std::unique_lock lock(mutex_, std::adopt_lock);
    Ending ending{look_};
    if (taken) {
      *taken = look_->take(n);
    } else {
      look_->consume(n);
    }
  }
  void leaveChunk() override {
    std::unique_lock lock(mutex_, std::adopt_lock);
    Ending ending{look_};
    look_->leave();
  }

  bool holdChunks(const InputStream<ByteString>*& lookAt) override {
    std::unique_lock lock(mutex_);
    const InputStream<ByteString>* innerLookAt = nullptr;
    ChunkLender* lender = inner_._read.lender();
    innerHeld_ = lender && lender->holdChunks(innerLookAt);
    lock.release();  // held until releaseChunks
    lookAt = innerLookAt ? innerLookAt : &inner_;
    return true;
  }
  void releaseChunks() noexcept override {
    if (innerHeld_) inner_._read.lender()->releaseChunks();
    mutex_.unlock();
  }

 private:
  struct Ending {
    std::optional<Internal::ChunkCursor>& look;
    ~Ending() { look.reset(); }
  };

  InputStream<ByteString> inner_;
  Internal::ThreadAwareMutex mutex_;
  std::optional<Internal::ChunkCursor> look_;  // engaged while a look holds the mutex
  bool innerHeld_ = false;  // whether a hold holds the wrapped stream too; the holder's
};

}  // namespace

InputStream<ByteString> detail::LendingOf<ByteString>::lockingInputStream(
    InputStream<ByteString> s) {
  return Internal::streamOver<ByteString>(std::make_shared<LockedChunkInput>(std::move(s)));
}

}  // namespace Pellam
