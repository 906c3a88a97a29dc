// The write-behind stream: one queue under one mutex, one writing thread.
//
// Every wait is on a predicate read under the mutex, and every change that
// can make one true is made under it and followed by a notify, so no
// wake-up is lost: the thread waits for "an item to write, or stop", the
// caller for "room", "its item written" or "a failure to report".
//
// Room is bounded in bytes and in chunks: the bytes bound the memory, the
// chunks keep a producer of small chunks from holding many of them (each
// keeps its own block of the producer's memory alive) when a few are
// enough to keep the thread busy.
//
// After the sink throws, the thread is paused (it writes nothing more) until
// the failure has been reported to the caller; reporting it resumes the
// thread, so the chunks queued behind go out once each, in order.
#include <pellam/Concurrent/WriteBehind.hpp>
#include <pellam/Internal/Primitives.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace Pellam::Concurrent {

namespace {

class WriteBehind {
 public:
  WriteBehind(OutputStream<ByteString> sink, std::int64_t bufferBytes, std::int64_t maxChunks)
      : sink_(std::move(sink)),
        bufferBytes_(std::max<std::int64_t>(bufferBytes, 1)),
        maxChunks_(std::max<std::int64_t>(maxChunks, 1)) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // No thread: the caller's thread writes.
    }
  }

  ~WriteBehind() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      if (paused_) queue_.clear();  // a failed sink is offered nothing more unasked
    }
    toWriter_.notify_one();
    thread_.join();
  }

  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  void write(std::optional<ByteString> item) {
    if (!thread_.joinable()) {
      Internal::write(std::move(item), sink_);
      return;
    }
    if (!item) return end();
    const bool flush = item->empty();
    std::unique_lock lock(mutex_);
    if (!flush) {
      toCaller_.wait(lock, [&] {
        return failure_ || queue_.empty() ||
               (queued_ < bufferBytes_ && static_cast<std::int64_t>(queue_.size()) < maxChunks_);
      });
    }
    const std::uint64_t mine = enqueue(std::move(item));
    if (flush) toCaller_.wait(lock, [&] { return failure_ || done_ >= mine; });
    if (failure_) reportFailure(lock);
  }

 private:
  // Called with the lock held; returns the item's number.
  std::uint64_t enqueue(std::optional<ByteString> item) {
    queued_ += item ? item->size() : 0;
    queue_.push_back(std::move(item));
    toWriter_.notify_one();
    return ++submitted_;
  }

  // Resumes the thread and throws the failure (the lock is let go first).
  [[noreturn]] void reportFailure(std::unique_lock<std::mutex>& lock) {
    std::exception_ptr failure = std::exchange(failure_, nullptr);
    paused_ = false;
    lock.unlock();
    toWriter_.notify_one();
    std::rethrow_exception(failure);
  }

  // The end: everything queued and the end itself are offered to the sink,
  // each once, even past failures (the first of which is thrown once the
  // thread is gone).
  void end() {
    std::exception_ptr first;
    {
      std::unique_lock lock(mutex_);
      const std::uint64_t mine = enqueue(std::nullopt);
      for (;;) {
        toCaller_.wait(lock, [&] { return failure_ || done_ >= mine; });
        if (failure_) {
          std::exception_ptr failure = std::exchange(failure_, nullptr);
          if (!first) first = failure;
          paused_ = false;
          toWriter_.notify_one();
          continue;
        }
        break;
      }
    }
    thread_.join();
    if (first) std::rethrow_exception(first);
  }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      toWriter_.wait(lock, [&] { return stopping_ || (!paused_ && !queue_.empty()); });
      if (paused_ || queue_.empty()) return;  // stopping
      std::optional<ByteString> item = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      const bool ending = !item;
      const std::int64_t size = item ? item->size() : 0;
      std::exception_ptr failure;
      try {
        // Moved into the call: the chunk's memory goes before it stops counting.
        Internal::write(std::move(item), sink_);
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      queued_ -= size;
      ++done_;
      if (failure) {
        failure_ = failure;
        paused_ = true;
      }
      toCaller_.notify_all();
      if (ending) return;
    }
  }

  OutputStream<ByteString> sink_;
  const std::int64_t bufferBytes_;
  const std::int64_t maxChunks_;
  std::mutex mutex_;
  std::condition_variable toWriter_;  // an item was queued, the thread resumed, or stop
  std::condition_variable toCaller_;  // an item was written (or failed)
  std::deque<std::optional<ByteString>> queue_;
  std::int64_t queued_ = 0;      // bytes queued or being written
  std::uint64_t submitted_ = 0;  // items queued so far
  std::uint64_t done_ = 0;       // items the sink has been offered
  std::exception_ptr failure_;   // thrown by the sink, not yet reported
  bool paused_ = false;          // from a failure until it is reported
  bool stopping_ = false;
  std::thread thread_;  // last: it starts once everything else is made
};

}  // namespace

OutputStream<ByteString> writeBehind(OutputStream<ByteString> sink, std::int64_t bufferBytes,
                                     std::int64_t maxChunks) {
  auto state = std::make_shared<WriteBehind>(std::move(sink), bufferBytes, maxChunks);
  return Internal::makeOutputStream<ByteString>(
      [state = std::move(state)](std::optional<ByteString> item) {
        state->write(std::move(item));
      });
}

}  // namespace Pellam::Concurrent
