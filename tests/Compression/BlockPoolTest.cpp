// The parallel decoders' output memory: a block is handed out again only
// once released and only for a size it suits, the pool keeps no more idle
// blocks than it may, blocks may outlive the pool, and blocks taken and
// released on many threads at once are never shared (under
// ThreadSanitizer: no race).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "Codec/Parallel/BlockPool.hpp"

namespace {

using Pellam::Codec::detail::BlockPool;

TEST(BlockPool, HandsOutAReleasedBlockAgainOnlyForASizeItSuits) {
  BlockPool pool(4);
  std::shared_ptr<char> a = pool.take(300'000);
  char* const first = a.get();
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first) % 4096, 0u);
  std::memset(first, 'x', 300'000);  // the whole size asked for is there
  a.reset();
  EXPECT_EQ(pool.idleBlocks(), 1u);

  struct Row {
    const char* what;
    std::int64_t size;
    bool reused;
  };
  const Row rows[] = {
      {"the same size", 300'000, true},
      {"a little less", 250'000, true},
      {"up to the granule it was rounded to", 327'680, true},
      {"more than it holds", 327'681, false},
      {"less than half of it", 150'000, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::shared_ptr<char> b = pool.take(row.size);
    EXPECT_EQ(b.get() == first, row.reused);
    std::memset(b.get(), 'y', static_cast<std::size_t>(row.size));
  }
  // A block held is never handed out twice.
  std::shared_ptr<char> held = pool.take(300'000);
  std::shared_ptr<char> other = pool.take(300'000);
  EXPECT_NE(held.get(), other.get());
}

TEST(BlockPool, KeepsAtMostItsIdleBlocksAndTheLargest) {
  BlockPool pool(2);
  std::vector<std::shared_ptr<char>> blocks;
  for (std::int64_t size : {100'000, 1'000'000, 200'000, 2'000'000})
    blocks.push_back(pool.take(size));
  char* const large = blocks[1].get();
  char* const largest = blocks[3].get();
  blocks.clear();
  EXPECT_EQ(pool.idleBlocks(), 2u);
  // The two kept are the two largest: each is handed out again.
  std::shared_ptr<char> x = pool.take(1'500'000);
  std::shared_ptr<char> y = pool.take(900'000);
  EXPECT_EQ(x.get(), largest);
  EXPECT_EQ(y.get(), large);
  EXPECT_EQ(pool.idleBlocks(), 0u);

  BlockPool none(0);
  none.take(10).reset();
  EXPECT_EQ(none.idleBlocks(), 0u);
}

TEST(BlockPool, ABlockMayOutliveItsPool) {
  std::shared_ptr<char> block;
  {
    BlockPool pool(4);
    block = pool.take(70'000);
    pool.take(70'000).reset();  // one idle block goes with the pool's last holder
  }
  std::memset(block.get(), 'z', 70'000);
  block.reset();  // freed, not returned (LeakSanitizer: nothing leaks)
}

TEST(BlockPool, ThreadsTakingAndReleasingNeverShareABlock) {
  BlockPool pool(6);
  constexpr int kThreads = 6;
  constexpr std::int64_t kSize = 64 << 10;
  std::vector<std::thread> threads;
  std::vector<int> faults(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&pool, &faults, t] {
      std::vector<std::shared_ptr<char>> mine;
      for (int i = 0; i < 400; ++i) {
        const char mark = static_cast<char>('a' + t);
        mine.push_back(pool.take(kSize - i % 3 * 1000));
        std::memset(mine.back().get(), mark, static_cast<std::size_t>(kSize - 3000));
        if (mine.size() == 3 || i % 7 == 0) {
          for (const std::shared_ptr<char>& b : mine) {
            for (std::int64_t k = 0; k < kSize - 3000; k += 997) {
              if (b.get()[k] != mark) ++faults[static_cast<std::size_t>(t)];
            }
          }
          mine.clear();
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(faults[static_cast<std::size_t>(t)], 0) << t;
  EXPECT_LE(pool.idleBlocks(), 6u);
}

}  // namespace
