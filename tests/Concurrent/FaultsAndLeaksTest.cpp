// concurrentMerge next to failing sources, and the threads it leaves behind:
// a source that throws is read on after the exception reaches the reader,
// and no producer thread outlives the merge, read to its end or dropped.
#include "support/FaultInjection.hpp"
#include "support/SystemFixtures.hpp"

#include <pellam/Concurrent.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using namespace PellamTest;

std::vector<int> range(int from, int to) {
  std::vector<int> v;
  for (int i = from; i < to; ++i) v.push_back(i);
  return v;
}

TEST(ConcurrentMergeFaults, EveryValueArrivesOnceDespiteFailingSources) {
  const int threadsBefore = threadCount();
  {
    std::vector<FaultySource<int>> sources;
    std::vector<Pellam::InputStream<int>> streams;
    for (int s = 0; s < 4; ++s) {
      sources.emplace_back(range(s * 1000, s * 1000 + 500));
      sources.back().failAfterValues(0).failAfterValues(17).failAfterValues(250).failAfterValues(
          500);
      streams.push_back(sources.back().stream());
    }
    auto merged = Pellam::Concurrent::concurrentMerge(streams);
    std::vector<int> got = drainRetrying(merged);
    std::sort(got.begin(), got.end());
    std::vector<int> expected;
    for (int s = 0; s < 4; ++s) {
      auto r = range(s * 1000, s * 1000 + 500);
      expected.insert(expected.end(), r.begin(), r.end());
    }
    EXPECT_EQ(got, expected);
    for (const auto& s : sources) EXPECT_EQ(s.faults(), 4);
  }
  EXPECT_LE(settledThreadCount(threadsBefore), threadsBefore) << "producer threads left running";
}

TEST(ConcurrentMergeFaults, DroppingAMergeMidwayEndsItsThreads) {
  const int threadsBefore = threadCount();
  {
    std::vector<Pellam::InputStream<int>> streams;
    for (int s = 0; s < 6; ++s) streams.push_back(FaultySource<int>(range(0, 100000)).stream());
    auto merged = Pellam::Concurrent::concurrentMerge(streams);
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(merged._read());
  }
  EXPECT_LE(settledThreadCount(threadsBefore), threadsBefore) << "producer threads left running";
}

}  // namespace
