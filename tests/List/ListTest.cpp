// Streams over lists, collecting sinks, chunking and flattening.
#include <pellam/Internal.hpp>
#include <pellam/List.hpp>

#include "support/Probes.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Pellam;
using namespace Pellam::Internal;
using namespace Pellam::List;
using PellamTest::drain;
using PellamTest::logOf;
using PellamTest::ProbeFailure;
using PellamTest::ProbeSink;
using PellamTest::ProbeSource;

using Ints = std::vector<int>;
using Chunks = std::vector<Ints>;

TEST(FromList, ReadsInOrderThenEndsWithPushBackFirst) {
  InputStream<int> s = fromList(Ints{1, 2});
  EXPECT_EQ(read(s), 1);
  unRead(9, s);
  // The 9 goes ahead of the unread 2; the 1 was taken before and does not return.
  EXPECT_EQ(drain(s), (Ints{9, 2}));
  unRead(3, s);
  unRead(4, s);
  EXPECT_EQ(drain(s), (Ints{4, 3}));
  EXPECT_EQ(toList(fromList(Ints{})), Ints{});
  EXPECT_EQ(toList(fromList(Ints{5, 6, 7})), (Ints{5, 6, 7}));
}

TEST(ListOutputStream, EachFetchTakesWhatWasWrittenSinceTheLast) {
  auto [out, fetch] = listOutputStream<std::string>();
  EXPECT_EQ(fetch(), std::vector<std::string>{});
  write("a", out);
  write("b", out);
  EXPECT_EQ(fetch(), (std::vector<std::string>{"a", "b"}));
  write("c", out);
  EXPECT_EQ(fetch(), std::vector<std::string>{"c"});
  write(std::nullopt, out);
  write("d", out);
  // The end closed the sink, so the d written after it was dropped and this fetch finds an empty
  // list.
  EXPECT_EQ(fetch(), std::vector<std::string>{});
}

TEST(ListOutputStream, FetchMayRunInAnotherThread) {
  auto [out, fetch] = listOutputStream<int>();
  std::vector<int> fetched;
  // The init capture copies the stream because a structured binding cannot be captured by plain
  // name before C++20. The copy still feeds the list that fetch empties.
  std::thread writer([out = out] {
    for (int i = 0; i < 2000; ++i) write(i, out);
    write(std::nullopt, out);
  });
  // These fetches race with the writer, and each may take many values or none. The fetch after the
  // join collects the rest. Joined together they must be 0 to 1999 in order, so a value lost,
  // doubled or moved between two fetches fails the test.
  for (int i = 0; i < 50; ++i) {
    for (int x : fetch()) fetched.push_back(x);
  }
  writer.join();
  for (int x : fetch()) fetched.push_back(x);
  ASSERT_EQ(fetched.size(), 2000u);
  for (int i = 0; i < 2000; ++i) EXPECT_EQ(fetched[static_cast<std::size_t>(i)], i);
}

TEST(OutputToList, CollectsUntilTheEndAndPropagatesFailures) {
  // Only what reaches the sink before the end is collected: the 2 is dropped, and the returned 42
  // is ignored.
  Ints got = outputToList<int>([](const OutputStream<int>& out) {
    write(1, out);
    write(std::nullopt, out);
    write(2, out);
    return 42;
  });
  EXPECT_EQ(got, Ints{1});
  EXPECT_THROW(outputToList<int>([](const OutputStream<int>&) { throw ProbeFailure(); }),
               ProbeFailure);
}

TEST(WriteList, WritesEachValueAndNeverTheEnd) {
  ProbeSink<int> sink;
  writeList(Ints{1, 2}, sink.stream());
  writeList(Ints{}, sink.stream());
  EXPECT_EQ(sink.log(), logOf(1, 2));
}

TEST(ChunkList, GroupsReadingOnlyWhatEachChunkNeeds) {
  struct Case {
    const char* name;
    std::int64_t n;
    Ints values;
    Chunks chunks;
  };
  const Case cases[] = {
      {"short last chunk", 2, {1, 2, 3, 4, 5}, {{1, 2}, {3, 4}, {5}}},
      {"exact fit, no empty chunk", 2, {1, 2}, {{1, 2}}},
      {"empty source", 2, {}, {}},
      {"size one", 1, {1, 2}, {{1}, {2}}},
      {"size beyond the source", 10, {1, 2, 3}, {{1, 2, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeSource<int> probe(c.values);
    InputStream<Ints> s = chunkList(c.n, probe.stream());
    EXPECT_EQ(probe.reads(), 0) << "nothing is read before the first read";
    int readsSoFar = 0;
    for (const Ints& expected : c.chunks) {
      EXPECT_EQ(read(s), expected);
      // A full chunk reads exactly n; a short one also reads the end.
      const int wanted =
          static_cast<int>(expected.size()) + (expected.size() < static_cast<std::size_t>(c.n));
      // For five values and n = 2 the three chunks cost 2, 2 and 2 reads, the last being the 5 and
      // the end.
      EXPECT_EQ(probe.reads() - readsSoFar, wanted);
      readsSoFar = probe.reads();
    }
    EXPECT_EQ(read(s), std::nullopt);
    EXPECT_EQ(read(s), std::nullopt);
    // In the exact fit the chunk {1, 2} costs two reads, and the end is only found by the next
    // read, making three. Reading the ended stream again must not add a fourth.
    EXPECT_LE(probe.reads(), static_cast<int>(c.values.size()) + 1)
        << "the source is read once at its end";
  }
}

TEST(ChunkList, RejectsSizesBelowOneBeforeReading) {
  for (std::int64_t n : {std::int64_t{0}, std::int64_t{-3}}) {
    ProbeSource<int> probe({1});
    try {
      // The size is checked in this call and not at the first read of the result, so the exception
      // comes while the probe still counts no reads.
      chunkList(n, probe.stream());
      ADD_FAILURE() << "no error for " << n;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), "chunkList: bad size: " + std::to_string(n));
    }
    EXPECT_EQ(probe.reads(), 0);
  }
}

TEST(ConcatLists, FlattensReadingTheNextListOnlyWhenNeeded) {
  ProbeSource<Ints> lists({{1, 2}, {}, {3}});
  InputStream<int> s = concatLists(lists.stream());
  EXPECT_EQ(read(s), 1);
  EXPECT_EQ(read(s), 2);
  // Both values came from the first list, so the source has been asked once. The drain then reads
  // the empty list, {3} and the end, which makes four.
  EXPECT_EQ(lists.reads(), 1);
  EXPECT_EQ(drain(s), Ints{3});
  EXPECT_EQ(read(s), std::nullopt);
  EXPECT_EQ(lists.reads(), 4) << "the source is not read after its end";
}

}  // namespace
