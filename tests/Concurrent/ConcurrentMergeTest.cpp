// concurrentMerge: delivery, errors, the buffering bound, and producers
// finishing after the merged stream is dropped.
#include <pellam/Concurrent/ConcurrentMerge.hpp>
#include <pellam/List/List.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Pellam;
using Pellam::Concurrent::concurrentMerge;

struct SourceError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Element k of source s is s * kStride + k.
constexpr std::int64_t kStride = 1'000'000;

std::vector<std::int64_t> range(std::int64_t source, std::int64_t n) {
  std::vector<std::int64_t> xs;
  for (std::int64_t k = 0; k < n; ++k) xs.push_back(source * kStride + k);
  return xs;
}

// Every element exactly once, and each source's elements in order.
void expectMergeOf(const std::vector<std::int64_t>& got, const std::vector<std::int64_t>& lengths) {
  std::vector<std::int64_t> next(lengths.size(), 0);
  for (std::int64_t x : got) {
    std::size_t s = static_cast<std::size_t>(x / kStride);
    ASSERT_LT(s, lengths.size());
    ASSERT_EQ(x % kStride, next[s]) << "source " << s << " out of order";
    ++next[s];
  }
  EXPECT_EQ(next, lengths);
}

// Waits (with a generous limit that only guards against a hang) until every
// watched object is gone; producers drop their source when they finish.
bool allGone(const std::vector<std::weak_ptr<void>>& watched) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::all_of(watched.begin(), watched.end(), [](const auto& w) { return w.expired(); }))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST(ConcurrentMerge, DeliversEverySourceThenEnds) {
  struct Case {
    std::vector<std::int64_t> lengths;
  };
  for (const Case& c : std::vector<Case>{{{3}}, {{2, 1}}, {{0, 0}}, {{5, 0, 7}}}) {
    std::vector<InputStream<std::int64_t>> sources;
    for (std::size_t s = 0; s < c.lengths.size(); ++s)
      sources.push_back(List::fromList(range(static_cast<std::int64_t>(s), c.lengths[s])));
    InputStream<std::int64_t> merged = concurrentMerge(sources);
    expectMergeOf(List::toList(merged), c.lengths);
    EXPECT_EQ(Internal::read(merged), std::nullopt);  // latched, no waiting
    Internal::unRead(42, merged);
    EXPECT_EQ(Internal::read(merged), 42);
  }
}

TEST(ConcurrentMerge, NoSourcesIsAtItsEndAtOnce) {
  InputStream<int> merged = concurrentMerge(std::vector<InputStream<int>>{});
  EXPECT_EQ(Internal::read(merged), std::nullopt);
}

TEST(ConcurrentMerge, ASourcesExceptionReachesTheReaderAndTheSourceIsReadAgain) {
  auto flaky = Internal::makeInputStream<int>(
      [thrown = false, done = false]() mutable -> std::optional<int> {
        if (!thrown) {
          thrown = true;
          throw SourceError("first read failed");
        }
        if (done) return std::nullopt;
        done = true;
        return 5;
      });
  InputStream<int> merged = concurrentMerge(std::vector<InputStream<int>>{flaky});
  try {
    (void)Internal::read(merged);
    ADD_FAILURE() << "the source's exception did not arrive";
  } catch (const SourceError& e) {
    EXPECT_EQ(std::string(e.what()), "first read failed");
  }
  EXPECT_EQ(Internal::read(merged), 5);
  EXPECT_EQ(Internal::read(merged), std::nullopt);
}

// Slow and fast sources, some failing now and then: every value arrives once
// and in order per source, and every failure arrives as its own exception.
TEST(ConcurrentMerge, StressManySlowFastAndThrowingSources) {
  constexpr int kSources = 16;
  constexpr std::int64_t kPerSource = 3000;
  std::vector<InputStream<std::int64_t>> sources;
  auto thrown = std::make_shared<std::atomic<std::int64_t>>(0);
  for (int s = 0; s < kSources; ++s) {
    const bool slow = s % 4 == 0;
    const int failEvery = s % 3 == 0 ? 97 : 0;
    sources.push_back(Internal::makeInputStream<std::int64_t>(
        [s, slow, failEvery, thrown, k = std::int64_t{0},
         calls = std::int64_t{0}]() mutable -> std::optional<std::int64_t> {
          if (failEvery && calls++ % failEvery == 0 && k < kPerSource) {
            thrown->fetch_add(1);
            throw SourceError("source " + std::to_string(s));
          }
          if (k == kPerSource) return std::nullopt;
          if (slow && k % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
          return s * kStride + k++;
        }));
  }
  InputStream<std::int64_t> merged = concurrentMerge(sources);
  std::vector<std::int64_t> got;
  std::int64_t errors = 0;
  for (;;) {
    try {
      std::optional<std::int64_t> x = Internal::read(merged);
      if (!x) break;
      got.push_back(*x);
    } catch (const SourceError&) {
      ++errors;
    }
  }
  expectMergeOf(got, std::vector<std::int64_t>(kSources, kPerSource));
  EXPECT_GT(errors, 0);
  EXPECT_EQ(errors, thrown->load());
}

// Counting the reads that have started: each producer runs at most its
// ring and the value in its hands ahead of what the reader has taken, also
// while the reader pauses and the producers sleep on full rings.
TEST(ConcurrentMerge, ProducersRunAtMostTheirRingAhead) {
  constexpr int kSources = 4;
  constexpr std::int64_t kRing = Pellam::Concurrent::detail::kMergeLaneSlots;
  constexpr std::int64_t kPerSource = 6 * kRing;
  auto started = std::make_shared<std::atomic<std::int64_t>>(0);
  std::vector<InputStream<std::int64_t>> sources;
  for (int s = 0; s < kSources; ++s) {
    sources.push_back(Internal::makeInputStream<std::int64_t>(
        [started, s, k = std::int64_t{0}]() mutable -> std::optional<std::int64_t> {
          if (k == kPerSource) return std::nullopt;
          started->fetch_add(1);
          return s * kStride + k++;
        }));
  }
  InputStream<std::int64_t> merged = concurrentMerge(sources);
  std::vector<std::int64_t> got;
  while (std::optional<std::int64_t> x = Internal::read(merged)) {
    got.push_back(*x);
    if (got.size() % (kRing / 2) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_LE(started->load(), static_cast<std::int64_t>(got.size()) + kSources * (kRing + 1));
  }
  expectMergeOf(got, std::vector<std::int64_t>(kSources, kPerSource));
}

// A value is handed over as soon as it has been read: the reader gets it
// while its producer waits inside the next read for the reader to act.
TEST(ConcurrentMerge, AValueIsDeliveredWhileItsProducerWaitsInTheNextRead) {
  auto replied = std::make_shared<std::atomic<int>>(0);
  auto source = Internal::makeInputStream<int>([replied, k = 0]() mutable -> std::optional<int> {
    if (k == 3) return std::nullopt;
    // Value k+1 is read only after the reader has answered value k.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (replied->load() < k && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    if (replied->load() < k) throw SourceError("the reader never got the value");
    return ++k;
  });
  InputStream<int> merged = concurrentMerge(std::vector<InputStream<int>>{source});
  for (int expected = 1; expected <= 3; ++expected) {
    EXPECT_EQ(Internal::read(merged), expected);
    replied->store(expected);
  }
  EXPECT_EQ(Internal::read(merged), std::nullopt);
}

// Many short merges, with the reader and the producers pausing at random so
// that every side sleeps and is woken at every point of a run: a lost
// wake-up shows as a hang (caught by the test's time bound), a lost or
// repeated value as a wrong merge.
TEST(ConcurrentMerge, ThousandsOfShortMergesNeverHangOrLoseAValue) {
  std::uint64_t seed = 0x9e3779b97f4a7c15ULL;
  auto next = [&seed](std::uint64_t bound) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed % bound;
  };
  for (int run = 0; run < 2000; ++run) {
    const std::size_t n = 1 + next(4);
    std::vector<std::int64_t> lengths;
    std::vector<InputStream<std::int64_t>> sources;
    for (std::size_t s = 0; s < n; ++s) {
      const std::int64_t length = static_cast<std::int64_t>(next(run % 10 == 0 ? 600 : 40));
      const std::uint64_t pauseEvery = 1 + next(64);
      lengths.push_back(length);
      sources.push_back(Internal::makeInputStream<std::int64_t>(
          [s, length, pauseEvery, k = std::int64_t{0}]() mutable -> std::optional<std::int64_t> {
            if (static_cast<std::uint64_t>(k) % pauseEvery == 0) std::this_thread::yield();
            if (k == length) return std::nullopt;
            return static_cast<std::int64_t>(s) * kStride + k++;
          }));
    }
    const std::uint64_t readerPauseEvery = 1 + next(200);
    InputStream<std::int64_t> merged = concurrentMerge(std::move(sources));
    std::vector<std::int64_t> got;
    while (std::optional<std::int64_t> x = Internal::read(merged)) {
      got.push_back(*x);
      if (got.size() % readerPauseEvery == 0)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    expectMergeOf(got, lengths);
    if (HasFatalFailure() || HasFailure()) return;
  }
}

// A reader that stops early: producers waiting on the mailbox finish once
// the merged stream is dropped, and so does one whose read was still running.
TEST(ConcurrentMerge, DroppingTheMergeLetsEveryProducerFinish) {
  struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    std::atomic<bool> entered{false};
  };
  auto gate = std::make_shared<Gate>();
  std::vector<std::weak_ptr<void>> watched;
  std::vector<InputStream<std::int64_t>> sources;
  for (int s = 0; s < 8; ++s) {
    auto token = std::make_shared<int>(s);
    watched.push_back(token);
    sources.push_back(Internal::makeInputStream<std::int64_t>(
        [token, k = std::int64_t{0}]() mutable -> std::optional<std::int64_t> {
          return *token * kStride + k++;  // never ends
        }));
  }
  {
    auto token = std::make_shared<int>(8);
    watched.push_back(token);
    // This source blocks inside its second read until the gate opens.
    sources.push_back(Internal::makeInputStream<std::int64_t>(
        [token, gate, first = true]() mutable -> std::optional<std::int64_t> {
          if (first) {
            first = false;
            return *token * kStride;
          }
          gate->entered = true;
          std::unique_lock lock(gate->mutex);
          gate->opened.wait(lock, [&] { return gate->open; });
          return *token * kStride + 1;
        }));
  }
  {
    InputStream<std::int64_t> merged = concurrentMerge(sources);
    sources.clear();
    // Keep reading until the gated producer is inside its second read: its
    // first value must have been taken for that, and under load the fast
    // producers may fill the first several hundred reads.
    for (int i = 0; i < 500 || !gate->entered; ++i) ASSERT_TRUE(Internal::read(merged));
  }  // the last copy of the merged stream goes here
  {
    std::lock_guard lock(gate->mutex);
    gate->open = true;
  }
  gate->opened.notify_all();
  EXPECT_TRUE(allGone(watched));
}

// Dropped while sources keep failing: the failing producers finish too.
TEST(ConcurrentMerge, DroppingTheMergeStopsSourcesThatKeepThrowing) {
  std::vector<std::weak_ptr<void>> watched;
  std::vector<InputStream<int>> sources;
  for (int s = 0; s < 4; ++s) {
    auto token = std::make_shared<int>(s);
    watched.push_back(token);
    sources.push_back(Internal::makeInputStream<int>([token]() -> std::optional<int> {
      throw SourceError("always " + std::to_string(*token));
    }));
  }
  {
    InputStream<int> merged = concurrentMerge(sources);
    sources.clear();
    for (int i = 0; i < 20; ++i) EXPECT_THROW((void)Internal::read(merged), SourceError);
  }
  EXPECT_TRUE(allGone(watched));
}

}  // namespace
