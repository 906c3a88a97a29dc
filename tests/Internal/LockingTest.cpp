// The locking wrappers: exceptions release the mutex, readers on several
// threads share the chunks byte for byte, and exactly one end of stream
// reaches a wrapped sink however many threads race to write it.
#include <pellam/ByteString/Split.hpp>
#include <pellam/Internal.hpp>

#include "support/Chunking.hpp"
#include "support/Probes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <thread>
#include <vector>

// The C library's word on whether the process has one thread, which the
// mutex of the locking wrappers reads in the library.
#if defined(__has_include)
#if __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>
#define PELLAM_TEST_KNOWS_SINGLE_THREADED 1
#endif
#endif

namespace {

using namespace Pellam;
using namespace Pellam::Internal;
using PellamTest::ProbeFailure;
using PellamTest::ProbeSource;

TEST(LockingInputStream, ThrowingReadReleasesTheMutex) {
  ProbeSource<int> probe({1, 2});
  probe.failOnRead(1);
  InputStream<int> s = lockingInputStream(probe.stream());
  EXPECT_THROW(read(s), ProbeFailure);
  auto other = std::async(std::launch::async, [&s] { return read(s); });
  ASSERT_EQ(other.wait_for(std::chrono::seconds(60)), std::future_status::ready)
      << "mutex still held";
  EXPECT_EQ(other.get(), 1);
  unRead(7, s);
  EXPECT_EQ(probe.pushedBack(), std::vector<int>{7});
}

TEST(LockingInputStream, SerialisesReadsFromManyThreads) {
  std::vector<int> values(4000);
  for (int i = 0; i < 4000; ++i) values[static_cast<std::size_t>(i)] = i;
  InputStream<int> s = lockingInputStream(ProbeSource<int>(values).stream());
  std::atomic<long> sum{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (std::optional<int> x = read(s)) sum += *x;
    });
  }
  for (auto& r : readers) r.join();
  EXPECT_EQ(sum.load(), 4000L * 3999 / 2);
}

TEST(LockingOutputStream, OneEndReachesTheWrappedSinkAndNothingAfterIt) {
  for (int round = 0; round < 50; ++round) {
    std::atomic<int> ends{0};
    std::atomic<bool> afterEnd{false};
    bool ended = false;  // only touched under the wrapper's mutex
    OutputStream<int> raw([&](std::optional<int> v) {
      if (!v) {
        ++ends;
        ended = true;
      } else if (ended) {
        afterEnd = true;
      }
    });
    OutputStream<int> s = lockingOutputStream(raw);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
      writers.emplace_back([&s, t] {
        for (int i = 0; i < 50; ++i) write(i, s);
        if (t % 2 == 0) write(std::nullopt, s);
        for (int i = 0; i < 50; ++i) write(i, s);
      });
    }
    for (auto& w : writers) w.join();
    write(std::nullopt, s);
    EXPECT_EQ(ends.load(), 1);
    EXPECT_FALSE(afterEnd.load());
  }
}

// One thread reads lines of a locked source while another takes bytes of
// it, as two readers of standard input may: every byte goes to one of them,
// once, and each line is whole text between two line feeds or pieces the
// other left.
TEST(LockingInputStream, LinesAndACursorFromTwoThreadsTakeEveryByteOnce) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\n";
  PellamTest::Chunks chunks;
  for (std::size_t at = 0; at < text.size(); at += 4096) chunks.push_back(text.substr(at, 4096));
  auto in = lockingInputStream(PellamTest::chunkStream(chunks));

  std::int64_t lineBytes = 0, lineCount = 0, otherBytes = 0, otherFeeds = 0;
  std::atomic<bool> linesDone{false};
  std::thread other([&] {
    for (int k = 0;; ++k) {
      ChunkCursor cursor(in);
      const ByteString* chunk = cursor.peek();
      if (!chunk) break;
      const ByteString taken = cursor.take(std::min<std::int64_t>(chunk->size(), k % 30));
      otherBytes += taken.size();
      for (char c : taken) otherFeeds += c == '\n';
      if (linesDone.load()) continue;
      std::this_thread::yield();
    }
  });
  {
    auto split = ByteStreams::lines(in);
    while (std::optional<ByteString> line = split._read()) {
      lineBytes += line->size();
      ++lineCount;
      EXPECT_EQ(line->view().find('\n'), std::string_view::npos);
    }
    linesDone = true;
  }
  other.join();
  // The line feeds the other thread did not take ended pieces of the
  // splitter: each piece ended at one, but perhaps the last (at the end of
  // the input).
  const std::int64_t feeds = std::count(text.begin(), text.end(), '\n');
  const std::int64_t splitterFeeds = feeds - otherFeeds;
  EXPECT_EQ(lineBytes + splitterFeeds + otherBytes, static_cast<std::int64_t>(text.size()));
  EXPECT_TRUE(lineCount == splitterFeeds || lineCount == splitterFeeds + 1)
      << lineCount << " pieces, " << splitterFeeds << " line feeds";
}

// While the process has one thread the wrappers' mutex is held without an
// atomic instruction; a thread started during such a hold must still wait for
// it. The check runs in a fresh copy of this program (the death-test child),
// the only state in which a process has never had a second thread.
TEST(ThreadAwareMutex, AThreadStartedDuringASingleThreadedHoldWaitsForIt) {
#ifndef PELLAM_TEST_KNOWS_SINGLE_THREADED
  GTEST_SKIP() << "this C library does not say whether a process has one thread";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (!__libc_single_threaded) std::_Exit(2);
        ThreadAwareMutex m;
        m.lock();
        std::atomic<bool> entered{false};
        std::thread other([&] {
          m.lock();
          entered = true;
          m.unlock();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const bool tooEarly = entered.load();
        m.unlock();
        other.join();
        // Locked and unlocked again, now through the mutex.
        m.lock();
        m.unlock();
        std::_Exit(!tooEarly && entered.load() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
