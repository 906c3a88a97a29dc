// Folds, end-of-stream queries, unfoldM, the folding streams and the end hooks.
#include <pellam/Combinators.hpp>
#include <pellam/Internal.hpp>
#include <pellam/List.hpp>

#include "support/Probes.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace Pellam;
using namespace Pellam::Combinators;
using Internal::read;
using Internal::unRead;
using Internal::write;
using PellamTest::drain;
using PellamTest::logOf;
using PellamTest::ProbeFailure;
using PellamTest::ProbeSink;
using PellamTest::ProbeSource;

using Ints = std::vector<int>;

// Both folds call the step as step(acc, x): ">" grows to ">1", ">12" and then ">123". On an empty
// stream the seed comes back and the step does not run.
TEST(Fold, AccumulatesInStreamOrderWithTheAccumulatorFirst) {
  auto append = [](std::string acc, int x) { return acc + std::to_string(x); };
  EXPECT_EQ(fold(append, std::string(">"), List::fromList(Ints{1, 2, 3})), ">123");
  // One counter serves both fold and foldM, so the two empty runs together must leave it at 0
  // before foldM adds 4 and 5 in two calls.
  int calls = 0;
  auto counting = [&calls](int acc, int x) { return ++calls, acc + x; };
  EXPECT_EQ(fold(counting, 7, List::fromList(Ints{})), 7);
  EXPECT_EQ(foldM(counting, 7, List::fromList(Ints{})), 7);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(foldM(counting, 0, List::fromList(Ints{4, 5})), 9);
  EXPECT_EQ(calls, 2);
}

// An element is taken from the source before the step sees it, so the 2 that makes the step throw
// is gone and the next reader starts at 3.
TEST(Fold, AThrowingStepLeavesTheElementsReadSoFarConsumed) {
  ProbeSource<int> probe({1, 2, 3});
  auto failsOn2 = [](int acc, int x) {
    if (x == 2) throw ProbeFailure();
    return acc + x;
  };
  EXPECT_THROW(fold(failsOn2, 0, probe.stream()), ProbeFailure);
  // This is a second stream() of the same probe; it continues where the fold stopped, because the
  // position belongs to the probe.
  EXPECT_EQ(drain(probe.stream()), Ints{3});
}

// The rest column shows that reading stops at the deciding element: over 1, 2, 3 both queries
// settle on 2 and leave 3 in the source. Without a deciding element the stream is read to its end.
TEST(AnyAll, StopAtTheDecidingElement) {
  struct Case {
    const char* name;
    bool isAny;
    Ints values;
    bool result;
    Ints rest;  // what the stream gives afterwards
  };
  const Case cases[] = {
      {"any of empty", true, {}, false, {}},
      {"all of empty", false, {}, true, {}},
      {"any finds 2", true, {1, 2, 3}, true, {3}},
      {"all fails on 2", false, {1, 2, 3}, false, {3}},
      {"any finds nothing", true, {1, 3}, false, {}},
      {"all holds", false, {1, 3}, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeSource<int> probe(c.values);
    // The two predicates are opposites, so 2 decides in both cases: it satisfies any and breaks
    // all.
    const bool result = c.isAny ? any([](int x) { return x == 2; }, probe.stream())
                                : all([](int x) { return x != 2; }, probe.stream());
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(drain(probe.stream()), c.rest);
  }
}

// Equal under <, told apart by tag: shows which of two equals is kept.
struct Tagged {
  int key;
  char tag;
  // Only key is compared, and no other operator is defined, so maximum and minimum must manage
  // with < alone.
  bool operator<(const Tagged& o) const { return key < o.key; }
};

TEST(MaximumMinimum, KeepTheEarlierOfEqualsAndAreAbsentWhenEmpty) {
  EXPECT_EQ(maximum(List::fromList(Ints{})), std::nullopt);
  EXPECT_EQ(minimum(List::fromList(Ints{})), std::nullopt);
  EXPECT_EQ(maximum(List::fromList(Ints{4})), 4);
  EXPECT_EQ(minimum(List::fromList(Ints{4})), 4);
  EXPECT_EQ(maximum(List::fromList(Ints{3, 9, 1})), 9);
  EXPECT_EQ(minimum(List::fromList(Ints{3, 9, 1})), 1);
  // Each extreme occurs twice: key 5 as b then c, key 1 as a then d. Replacing the kept element on
  // a tie would give c and d instead.
  std::vector<Tagged> ties{{1, 'a'}, {5, 'b'}, {5, 'c'}, {1, 'd'}};
  EXPECT_EQ(maximum(List::fromList(ties))->tag, 'b');
  EXPECT_EQ(minimum(List::fromList(ties))->tag, 'a');
}

TEST(SkipToEof, ReadsExactlyOneEnd) {
  ProbeSource<int> probe({1, 2});
  skipToEof(probe.stream());
  // Two elements and one end make three reads; a fourth would mean the end was asked for twice.
  EXPECT_EQ(probe.reads(), 3);
  int runs = 0;
  // The producer gives the end at once and counts its runs. The later read finds the end already
  // latched, so runs stays at 1.
  InputStream<int> latched =
      Internal::makeInputStream([&runs] { return ++runs, std::optional<int>(); });
  skipToEof(latched);
  EXPECT_EQ(read(latched), std::nullopt);
  EXPECT_EQ(runs, 1);
}

// The seed moves on only after a successful step. Here 2 gives "2", the step then throws on 1, the
// next read calls it with 1 again, and 0 ends the stream, which makes the seeds 2, 1, 1, 0.
TEST(UnfoldM, RunsTheStepOncePerElementAndRetriesTheSeedAfterAThrow) {
  std::vector<int> seeds;
  bool failNext = false;
  auto countdown = [&](int b) -> std::optional<std::pair<std::string, int>> {
    // The seed is recorded before the step can throw, so a failed call shows in the list too.
    seeds.push_back(b);
    // exchange clears the flag as it is tested, so exactly one call fails and the retry goes
    // through.
    if (std::exchange(failNext, false)) throw ProbeFailure();
    if (b == 0) return std::nullopt;
    return std::pair(std::to_string(b), b - 1);
  };
  InputStream<std::string> s = unfoldM(countdown, 2);
  // Making the stream must not run the step; the first read does.
  EXPECT_TRUE(seeds.empty());
  EXPECT_EQ(read(s), "2");
  failNext = true;
  EXPECT_THROW(read(s), ProbeFailure);
  EXPECT_EQ(read(s), "1");
  EXPECT_EQ(read(s), std::nullopt);
  // The end is latched: this read adds no second 0 to seeds.
  EXPECT_EQ(read(s), std::nullopt);
  EXPECT_EQ(seeds, (Ints{2, 1, 1, 0}));
}

TEST(UnfoldM, AcceptsSPSteps) {
  // From seed 0 the step gives 0, 1 and 2, each with b + 1 as the next seed, and ends the stream
  // at 3.
  auto upTo3 = [](int b) { return b < 3 ? std::optional(SP<int, int>{b, b + 1}) : std::nullopt; };
  EXPECT_EQ(List::toList(unfoldM(upTo3, 0)), (Ints{0, 1, 2}));
}

// fetch hands over the accumulator and sets it back to the seed. The sum is 100 + 1 + 2 + 3 = 106;
// folding the pushed-back 1 a second time would give 107.
TEST(InputFoldM, FoldsEachElementOnceWhenItFirstComes) {
  ProbeSource<int> probe({1, 2, 3});
  auto [s, fetch] = inputFoldM([](int acc, int x) { return acc + x; }, 100, probe.stream());
  EXPECT_EQ(read(s), 1);
  unRead(1, s);
  EXPECT_EQ(drain(s), (Ints{1, 2, 3}));
  EXPECT_EQ(fetch(), 106) << "the pushed-back 1 is folded once";
  EXPECT_EQ(fetch(), 100);
  EXPECT_EQ(probe.unReads(), 0) << "push-back stays in the folding stream";
  const int readsAtEnd = probe.reads();
  // A value pushed back after the end can still be read, but it is neither folded nor a reason to
  // ask the source again.
  unRead(5, s);
  EXPECT_EQ(drain(s), Ints{5});
  EXPECT_EQ(probe.reads(), readsAtEnd) << "end of stream is sticky";
  EXPECT_EQ(fetch(), 100);
}

// The element is read before the step runs, so the throw drops 2 while the accumulator stays at 1.
// The fetch in between resets it to 0, which is why the last fetch gives 3 and not 4.
TEST(InputFoldM, ThrowingStepLosesTheElementAndKeepsTheAccumulator) {
  ProbeSource<int> probe({1, 2, 3});
  auto [s, fetch] = inputFoldM(
      [](int acc, int x) {
        if (x == 2) throw ProbeFailure();
        return acc + x;
      },
      0, probe.stream());
  EXPECT_EQ(read(s), 1);
  EXPECT_THROW(read(s), ProbeFailure);
  EXPECT_EQ(fetch(), 1);
  // The count starts from here: 1 means that the next read of the source throws.
  probe.failOnRead(1);
  EXPECT_THROW(read(s), ProbeFailure);
  EXPECT_EQ(drain(s), Ints{3}) << "2 is lost; a failed read of the source changes nothing";
  EXPECT_EQ(fetch(), 3);
}

// The fold makes 1 and then 12 before the first end. The later 3 and the second end are dropped:
// they reach neither the sink nor the accumulator.
TEST(OutputFoldM, FoldsValuesUntilTheEndAndPassesTheEndOnce) {
  ProbeSink<int> sink;
  auto [out, fetch] = outputFoldM([](int acc, int x) { return acc * 10 + x; }, 0, sink.stream());
  for (auto v : logOf(1, 2, std::nullopt, 3, std::nullopt)) write(v, out);
  EXPECT_EQ(sink.log(), logOf(1, 2, std::nullopt));
  EXPECT_EQ(fetch(), 12);
  EXPECT_EQ(fetch(), 0);
}

// The step runs before the value is passed on, so 2 does not reach the sink, and the accumulator
// goes from 1 straight to 4.
TEST(OutputFoldM, ThrowingStepWritesNothingAndKeepsTheStreamOpen) {
  ProbeSink<int> sink;
  auto [out, fetch] = outputFoldM(
      [](int acc, int x) {
        if (x == 2) throw ProbeFailure();
        return acc + x;
      },
      0, sink.stream());
  write(1, out);
  EXPECT_THROW(write(2, out), ProbeFailure);
  write(3, out);
  EXPECT_EQ(sink.log(), logOf(1, 3));
  EXPECT_EQ(fetch(), 4);
}

// Taking the accumulator and resetting it must be one atomic step with respect to the writer's
// fold. Otherwise a value could be counted twice or vanish, and the total would miss 200010000.
TEST(OutputFoldM, FetchFromAnotherThreadLosesAndDoublesNothing) {
  auto [out, fetch] =
      outputFoldM([](long acc, int x) { return acc + x; }, 0L, Internal::nullOutput<int>());
  std::atomic<bool> done{false};
  long fetched = 0;
  // The init-capture gives the thread its own copy of fetch, as C++17 does not let a lambda
  // capture a structured binding by name.
  std::thread fetcher([&, fetch = fetch] {
    while (!done) fetched += fetch();
  });
  for (int i = 1; i <= 20000; ++i) write(i, out);
  done = true;
  // fetched is a plain long that only the fetcher thread touches until this join; after it the
  // main thread may add what is left in the accumulator.
  fetcher.join();
  fetched += fetch();
  EXPECT_EQ(fetched, 20000L * 20001 / 2);
}

TEST(AtEndOfInput, RunsTheActionOnEveryEndAndPushesBackIntoTheSource) {
  ProbeSource<int> probe({1});
  int ends = 0;
  // The action's int result is ignored. Nothing latches here: each of the two end reads runs the
  // action again.
  InputStream<int> s = atEndOfInput([&ends] { return ++ends; }, probe.stream());
  EXPECT_EQ(read(s), 1);
  EXPECT_EQ(ends, 0);
  EXPECT_EQ(read(s), std::nullopt);
  EXPECT_EQ(read(s), std::nullopt);
  EXPECT_EQ(ends, 2);
  unRead(4, s);
  EXPECT_EQ(probe.pushedBack(), Ints{4});
}

// The size noted by the action is 2, so the 1 and the end were both in the log when it ran. The
// second end and the 2 after it are dropped without another run.
TEST(AtEndOfOutput, RunsTheActionOnceAfterTheSinkGotTheEnd) {
  ProbeSink<int> sink;
  std::vector<std::size_t> logSizeWhenRun;
  OutputStream<int> out =
      atEndOfOutput([&] { logSizeWhenRun.push_back(sink.log().size()); }, sink.stream());
  for (auto v : logOf(1, std::nullopt, std::nullopt, 2)) write(v, out);
  EXPECT_EQ(sink.log(), logOf(1, std::nullopt));
  EXPECT_EQ(logSizeWhenRun, std::vector<std::size_t>{2});
}

// The stream counts as closed even though the sink threw, so the later 1 and end do not reach it
// and the action gets no second chance.
TEST(AtEndOfOutput, ThrowingEndSkipsTheActionAndStaysClosed) {
  ProbeSink<int> sink;
  sink.failOnEnd();
  int runs = 0;
  OutputStream<int> out = atEndOfOutput([&runs] { ++runs; }, sink.stream());
  EXPECT_THROW(write(std::nullopt, out), ProbeFailure);
  write(1, out);
  write(std::nullopt, out);
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(sink.log().empty());
}

}  // namespace
