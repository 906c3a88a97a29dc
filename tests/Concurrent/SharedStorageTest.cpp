// Byte strings shared between threads: the thread that made the storage
// counts its references apart from every other thread, so the storage must
// still be freed exactly once, never early, whichever thread drops the last
// reference and whether or not the making thread is still running.
//
// The storage here is a caller's buffer held through the shared owner the
// ByteString keeps; its deleter counts how often it ran, and the bytes are
// read by every thread before it drops its value (ASan reports a read of
// freed storage, TSan a count that is not ordered before the free).
#include <pellam/ByteString/ByteString.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Pellam::ByteString;

constexpr std::int64_t kSize = 4096;

struct Freed {
  std::atomic<int> times{0};
};

// A chunk of kSize bytes 'a', 'b', ... over a buffer whose freeing is counted.
ByteString countedChunk(const std::shared_ptr<Freed>& freed) {
  auto* bytes = new char[kSize];
  for (std::int64_t i = 0; i < kSize; ++i) bytes[i] = static_cast<char>('a' + i % 26);
  std::shared_ptr<const void> owner(bytes, [freed](const char* p) {
    delete[] p;
    freed->times.fetch_add(1);
  });
  return ByteString(std::move(owner), bytes, kSize);
}

void expectIntact(const ByteString& slice, std::int64_t from) {
  for (std::int64_t i = 0; i < slice.size(); ++i) {
    ASSERT_EQ(slice[i], static_cast<std::uint8_t>('a' + (from + i) % 26));
  }
}

// A slice and where it starts in its chunk.
struct Piece {
  ByteString bytes;
  std::int64_t from;
};

// Hand-offs between threads: a plain queue under a mutex.
class Handoff {
 public:
  void put(Piece p) {
    {
      std::lock_guard lock(mutex_);
      pieces_.push_back(std::move(p));
    }
    ready_.notify_one();
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }
  std::optional<Piece> take() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || !pieces_.empty(); });
    if (pieces_.empty()) return std::nullopt;
    Piece p = std::move(pieces_.front());
    pieces_.pop_front();
    return p;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Piece> pieces_;
  bool closed_ = false;
};

// Every way the references of one chunk can be spread: the making thread
// keeps some slices or none, hands slices over by move or by copy, the other
// threads copy what they get and drop it in any order, and the making
// thread ends before, while or after the others drop theirs.
TEST(SharedStorage, FreedOnceWhateverThreadLetsGoLast) {
  struct Case {
    const char* what;
    bool makerEndsFirst;
    bool handByCopy;
    bool makerKeepsSome;
    int consumers;
  };
  const Case cases[] = {
      {"moved away, maker ends first", true, false, false, 3},
      {"copied away, maker ends first", true, true, false, 3},
      {"moved away, maker keeps some and ends last", false, false, true, 2},
      {"copied away, maker keeps some and ends last", false, true, true, 4},
      {"one consumer, maker ends first", true, false, true, 1},
  };
  for (const Case& c : cases) {
    for (int round = 0; round < 200; ++round) {
      auto freed = std::make_shared<Freed>();
      Handoff handoff;
      std::atomic<bool> makerDone{false};
      std::vector<std::thread> consumers;
      for (int k = 0; k < c.consumers; ++k) {
        consumers.emplace_back([&, k] {
          std::vector<Piece> held;
          while (std::optional<Piece> p = handoff.take()) {
            expectIntact(p->bytes, p->from);
            Piece copy{p->bytes, p->from};  // a reference counted on this thread
            held.push_back(std::move(*p));
            if ((held.size() + static_cast<std::size_t>(k)) % 3 == 0) held.clear();
          }
          if (c.makerEndsFirst) {
            while (!makerDone.load()) std::this_thread::yield();
          }
          for (const Piece& p : held) expectIntact(p.bytes, p.from);
        });
      }
      std::atomic<bool> consumersDone{false};
      std::thread maker([&] {
        ByteString chunk = countedChunk(freed);
        std::vector<ByteString> kept;
        for (std::int64_t from = 0; from < kSize; from += 64) {
          ByteString slice = chunk.drop(from).take(64);
          if (c.makerKeepsSome && from % 256 == 0) kept.push_back(slice);
          handoff.put(Piece{c.handByCopy ? slice : std::move(slice), from});
        }
        handoff.close();
        if (!c.makerEndsFirst) {
          // The others drop everything of theirs while this thread still holds its part.
          while (!consumersDone.load()) std::this_thread::yield();
          for (const ByteString& s : kept) EXPECT_EQ(s.size(), 64);
        }
      });
      if (c.makerEndsFirst) {
        maker.join();
        makerDone = true;
        for (std::thread& t : consumers) t.join();
      } else {
        for (std::thread& t : consumers) t.join();
        consumersDone = true;
        maker.join();
      }
      ASSERT_EQ(freed->times.load(), 1) << c.what << ", round " << round;
    }
  }
}

// The making thread stays alive and idle while other threads drop the
// references it counted: the storage goes once the maker makes another
// value, not only when the maker ends.
TEST(SharedStorage, AnIdleMakerFreesWhatOthersDroppedWhenItNextMakesStorage) {
  auto freed = std::make_shared<Freed>();
  std::mutex mutex;
  std::condition_variable step;
  int stage = 0;
  std::vector<ByteString> pieces;
  std::thread maker([&] {
    {
      ByteString chunk = countedChunk(freed);
      std::lock_guard lock(mutex);
      for (std::int64_t from = 0; from < kSize; from += 512) pieces.push_back(chunk.drop(from));
      stage = 1;
    }
    step.notify_all();
    std::unique_lock lock(mutex);
    step.wait(lock, [&] { return stage == 2; });
    lock.unlock();
    ByteString other("made later");  // the maker's next storage
    EXPECT_EQ(other.size(), 10);
    lock.lock();
    stage = 3;
    lock.unlock();
    step.notify_all();
  });
  {
    std::unique_lock lock(mutex);
    step.wait(lock, [&] { return stage == 1; });
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      expectIntact(pieces[i], static_cast<std::int64_t>(i) * 512);
    }
    pieces.clear();  // dropped on this thread, counted on the maker's
    stage = 2;
  }
  step.notify_all();
  {
    std::unique_lock lock(mutex);
    step.wait(lock, [&] { return stage == 3; });
  }
  EXPECT_EQ(freed->times.load(), 1);
  maker.join();
  EXPECT_EQ(freed->times.load(), 1);
}

// Values made on one thread and dropped on many, thousands of times over,
// with threads that end at every point: the storage of each chunk is freed
// exactly once and no byte is read after it.
TEST(SharedStorage, ManyShortLivedMakersAndReaders) {
  auto freed = std::make_shared<Freed>();
  constexpr int kChunks = 2000;
  std::atomic<int> made{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = t; i < kChunks; i += 4) {
        ByteString chunk = countedChunk(freed);
        made.fetch_add(1);
        ByteString half = chunk.drop(i % kSize);
        std::thread reader([half, chunk = std::move(chunk), i]() mutable {
          expectIntact(half, i % kSize);
          ByteString copy = half;
          chunk = ByteString();
          expectIntact(copy, i % kSize);
        });
        if (i % 2) half = ByteString();  // the maker drops its part first, or after
        reader.join();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(made.load(), kChunks);
  EXPECT_EQ(freed->times.load(), kChunks);
}

}  // namespace
