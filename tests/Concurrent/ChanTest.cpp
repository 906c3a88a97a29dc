// The channel, the streams over it and the pipes.
#include <pellam/Concurrent.hpp>
#include <pellam/List/List.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace Pellam;
using namespace Pellam::Concurrent;
using Items = std::vector<std::optional<int>>;

// Reads n items straight off the channel.
Items drain(const Chan<std::optional<int>>& ch, int n) {
  Items got;
  // A read waits while the channel is empty, so n must not exceed the number of items that will
  // arrive; a larger n hangs instead of failing.
  for (int i = 0; i < n; ++i) got.push_back(ch.read());
  return got;
}

TEST(Chan, InputToChanWritesEveryElementThenOneEnd) {
  Chan<std::optional<int>> ch;
  inputToChan(List::fromList(std::vector<int>{1, 2}), ch);
  ch.write(99);  // marks what follows the copied items
  // A second end would be read in place of the 99.
  EXPECT_EQ(drain(ch, 4), (Items{1, 2, std::nullopt, 99}));
}

TEST(Chan, InputToChanStopsAtAFailingReadWithoutAnEnd) {
  Chan<std::optional<int>> ch;
  int reads = 0;
  auto failing = Internal::makeInputStream<int>([&]() -> std::optional<int> {
    // Calls one and two return 1 and 2; the third throws.
    if (++reads == 3) throw std::runtime_error("source failed");
    return reads;
  });
  EXPECT_THROW(inputToChan(failing, ch), std::runtime_error);
  ch.write(99);
  // The 99 comes directly after the 2, which shows that the failed copy wrote no end.
  EXPECT_EQ(drain(ch, 3), (Items{1, 2, 99}));
}

TEST(Chan, ChanToInputEndsAtTheFirstEndAndLeavesTheRest) {
  Chan<std::optional<int>> ch;
  for (std::optional<int> item : Items{1, std::nullopt, 2}) ch.write(item);
  InputStream<int> in = chanToInput(ch);
  EXPECT_EQ(Internal::read(in), 1);
  EXPECT_EQ(Internal::read(in), std::nullopt);
  EXPECT_EQ(Internal::read(in), std::nullopt);  // latched: the channel is not read
  // A value pushed back after the end is still handed out, without touching the channel.
  Internal::unRead(5, in);
  EXPECT_EQ(Internal::read(in), 5);
  // The 2 behind the end is still there, so nothing above read past the first end.
  EXPECT_EQ(ch.read(), 2);
}

TEST(Chan, ChanToOutputLetsOneEndThrough) {
  Chan<std::optional<int>> ch;
  OutputStream<int> out = chanToOutput(ch);
  for (std::optional<int> v : Items{1, std::nullopt, 2, std::nullopt}) out._write(v);
  ch.write(99);
  // The 2 and the second end were dropped by the stream; the 99, written to the channel itself,
  // follows the first end.
  EXPECT_EQ(drain(ch, 3), (Items{1, std::nullopt, 99}));
}

TEST(Chan, PipeCarriesValuesAndEndAcrossThreadsInOrder) {
  constexpr int kCount = 100000;
  auto [in, out] = makeChanPipe<int>();
  // The thread gets a copy and the test keeps its own out, so the pipe's end has to come from the
  // written nullopt, not from the writer being dropped.
  std::thread writer([out = out] {
    for (int i = 0; i < kCount; ++i) out._write(i);
    out._write(std::nullopt);
  });
  int expected = 0;
  // The loop tests whether a value is present, so the element 0 does not stop it.
  while (std::optional<int> x = Internal::read(in)) {
    ASSERT_EQ(*x, expected);
    ++expected;
  }
  writer.join();
  EXPECT_EQ(expected, kCount);
  EXPECT_EQ(Internal::read(in), std::nullopt);
}

// Many writers and readers on one channel: every item arrives once, and each
// reader sees each writer's items in the order they were written.
TEST(Chan, ManyWritersAndReadersLoseNothing) {
  for (std::int64_t capacity : {0, 1, 7}) {
    SCOPED_TRACE(capacity);
    constexpr int kWriters = 6, kReaders = 3;
    // Tiny capacities with many writers make every item a hand-over.
    const int kPerWriter = capacity == 0 ? 20000 : 2000;
    // Here 0 stands for the unbounded channel; bounded() itself refuses it.
    auto ch = capacity == 0 ? Chan<std::int64_t>() : Chan<std::int64_t>::bounded(capacity);
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
      threads.emplace_back([ch, w, kPerWriter] {
        // The numbers are unique and run from 0 without gaps, and dividing by kPerWriter gives the
        // writer back: with 2000 per writer, writer 2's item 5 is 4005, and 4005 / 2000 is 2.
        for (int i = 0; i < kPerWriter; ++i) ch.write(std::int64_t{w} * kPerWriter + i);
      });
    }
    constexpr std::int64_t kStop = -1;
    std::vector<std::vector<std::int64_t>> seen(kReaders);
    for (int r = 0; r < kReaders; ++r) {
      // Each reader fills only its own vector, so no lock is needed; seen already has its full
      // size, so the references stay valid.
      threads.emplace_back([ch, &mine = seen[r]] {
        for (std::int64_t x; (x = ch.read()) != kStop;) mine.push_back(x);
      });
    }
    // All writers must be done before the stops go in, so that each stop lies behind every item. A
    // reader takes exactly one stop, hence one per reader.
    for (int w = 0; w < kWriters; ++w) threads[w].join();
    for (int r = 0; r < kReaders; ++r) ch.write(kStop);
    for (int r = 0; r < kReaders; ++r) threads[kWriters + r].join();

    std::vector<int> count(kWriters * kPerWriter, 0);
    for (const auto& mine : seen) {
      // Starting at -1 lets writer 0's first item, 0, pass the strict comparison.
      std::vector<std::int64_t> last(kWriters, -1);
      for (std::int64_t x : mine) {
        ++count[x];
        ASSERT_LT(last[x / kPerWriter], x);
        last[x / kPerWriter] = x;
      }
    }
    for (int c : count) ASSERT_EQ(c, 1);
  }
}

TEST(Chan, BoundedPipeHoldsAtMostItsCapacity) {
  constexpr int kCapacity = 3, kCount = 50;
  auto [in, out] = makeBoundedChanPipe<int>(kCapacity);
  std::atomic<int> written{0};
  std::thread writer([&, out = out] {
    for (int i = 0; i < kCount; ++i) {
      out._write(i);
      // Counted only after the write has returned, so written never runs ahead of what the pipe
      // accepted.
      written.fetch_add(1);
    }
    out._write(std::nullopt);
  });
  // The writer runs ahead until the pipe is full, and no further.
  while (written.load() < kCapacity) std::this_thread::yield();
  // Gives the writer time to get a fourth value in, if the pipe would let it.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(written.load(), kCapacity);
  for (int k = 0; k < kCount; ++k) {
    ASSERT_EQ(Internal::read(in), k);
    // After reading k, k + 1 values are out and at most three are in the pipe: at k = 0 no more
    // than 4 writes can have returned.
    ASSERT_LE(written.load(), k + 1 + kCapacity);
  }
  EXPECT_EQ(Internal::read(in), std::nullopt);
  writer.join();
}

TEST(Chan, DroppingThePipesReaderReleasesABlockedWriter) {
  auto pipe = makeBoundedChanPipe<int>(1);
  OutputStream<int> out = pipe.second;
  std::atomic<bool> finished{false};
  std::thread writer([&finished, out] {
    for (int i = 0; i < 10; ++i) out._write(i);  // blocks at the second value
    finished = true;
  });
  pipe.first = Internal::nullInput<int>();  // the last copy of the reading end
  // Nobody takes the values any more, so this join returns only if dropping the reader lets the
  // remaining writes through, whether or not the writer was already blocked.
  writer.join();
  EXPECT_TRUE(finished);
}

TEST(Chan, DroppingThePipesWriterEndsTheReader) {
  for (bool bounded : {false, true}) {
    SCOPED_TRACE(bounded);
    auto [in, out] = bounded ? makeBoundedChanPipe<int>(1) : makeChanPipe<int>();
    // Moved, not copied: a copy left in the test would keep the writing end alive, and the second
    // read below would wait forever.
    std::thread writer([out = std::move(out)]() mutable {
      out._write(1);
      out = Internal::nullOutput<int>();  // dropped without writing the end
    });
    EXPECT_EQ(Internal::read(in), 1);
    EXPECT_EQ(Internal::read(in), std::nullopt);
    writer.join();
  }
}

TEST(Chan, BoundedRejectsCapacitiesBelowOne) {
  EXPECT_THROW((void)Chan<int>::bounded(0), std::invalid_argument);
  EXPECT_THROW((void)makeBoundedChanPipe<int>(-1), std::invalid_argument);
}

}  // namespace
