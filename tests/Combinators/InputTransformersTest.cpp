// Input-side transformers: where push-back goes, whether the end latches,
// the counters of take and drop, and the state left by a throw.
#include <pellam/Combinators.hpp>
#include <pellam/Internal.hpp>
#include <pellam/List.hpp>

#include "support/Probes.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace Pellam;
using namespace Pellam::Combinators;
using Internal::read;
using Internal::unRead;
using PellamTest::drain;
using PellamTest::ProbeFailure;
using PellamTest::ProbeSource;

using Ints = std::vector<int>;

// Every own-state transformer over a source giving 1, 2, as int -> int.
struct OwnStateCase {
  const char* name;
  // Wraps the given source; taking int streams to int streams lets one test drive all the cases.
  std::function<InputStream<int>(InputStream<int>)> make;
  Ints output;  // of the source 1, 2
};

// The streams zipped with the source hold three elements against its two, so the end comes from
// the source under test and not from its partner.
std::vector<OwnStateCase> ownStateCases() {
  auto times10 = [](int x) { return x * 10; };
  return {
      {"map", [=](InputStream<int> in) { return map(times10, in); }, {10, 20}},
      {"mapM", [=](InputStream<int> in) { return mapM(times10, in); }, {10, 20}},
      {"mapM_",
       [](InputStream<int> in) { return mapM_([](int) { return "ignored"; }, in); },
       {1, 2}},
      {"mapMaybe",
       [](InputStream<int> in) {
         // Rejects 1 and keeps 2, so the output is shorter than the input.
         return mapMaybe([](int x) { return x == 1 ? std::nullopt : std::optional(x); }, in);
       },
       {2}},
      {"zip (first halves)",
       [](InputStream<int> in) {
         // Only the first half of each pair is kept, to bring the result back to int.
         return map([](std::pair<int, int> p) { return p.first; },
                    zip(in, List::fromList(Ints{7, 7, 7})));
       },
       {1, 2}},
      {"zipWith",
       [](InputStream<int> in) {
         return zipWith([](int a, int b) { return a + b; }, in, List::fromList(Ints{5, 5, 5}));
       },
       {6, 7}},
      {"zipWithM",
       [](InputStream<int> in) {
         // The source is the second argument here, and subtraction shows the order: 5 - 1 = 4 and
         // 5 - 2 = 3. At its end the third 5 goes back into the list stream, so the probe still
         // counts no push-back.
         return zipWithM([](int a, int b) { return a - b; }, List::fromList(Ints{5, 5, 5}), in);
       },
       {4, 3}},
  };
}

// These streams keep their own push-back and end flag instead of sharing those of the source. The
// counts taken from the probe prove it: neither the reads nor the push-backs may change after the
// end.
TEST(OwnStateTransformers, KeepPushBackAndLatchTheEnd) {
  for (const OwnStateCase& c : ownStateCases()) {
    SCOPED_TRACE(c.name);
    ProbeSource<int> probe({1, 2});
    InputStream<int> s = c.make(probe.stream());
    EXPECT_EQ(probe.reads(), 0) << "nothing is read when the stream is made";
    EXPECT_EQ(drain(s), c.output);
    const int readsAtEnd = probe.reads();
    EXPECT_EQ(read(s), std::nullopt);
    // A second pass through the transformer would show in the output: map would turn 42 into 420.
    unRead(42, s);
    EXPECT_EQ(drain(s), Ints{42}) << "a pushed-back value is not transformed again";
    EXPECT_EQ(probe.reads(), readsAtEnd) << "the source is not read after its end";
    EXPECT_EQ(probe.unReads(), 0) << "push-back stays in the new stream";
  }
}

// The first read maps 1 to 2. The pushed-back 10 comes out as it is, and then the source's 2 is
// mapped to 3.
TEST(OwnStateTransformers, APushedBackValueComesBeforeTheNextMapped) {
  InputStream<int> s = map([](int x) { return x + 1; }, List::fromList(Ints{1, 2}));
  EXPECT_EQ(read(s), 2);
  unRead(10, s);
  EXPECT_EQ(drain(s), (Ints{10, 3}));
}

// The failing 2 has already left the source, so reading can go on with 3. The throw does not count
// as an end, since the true end comes only after 3.
TEST(OwnStateTransformers, AThrowingFunctionLosesTheElementOnly) {
  auto failOn2 = [](int x) {
    if (x == 2) throw ProbeFailure();
    return x;
  };
  using Make = std::function<InputStream<int>(InputStream<int>)>;
  const std::pair<const char*, Make> cases[] = {
      {"map", [=](InputStream<int> in) { return map(failOn2, in); }},
      {"mapM_", [=](InputStream<int> in) { return mapM_(failOn2, in); }},
      {"mapMaybe",
       [=](InputStream<int> in) {
         // The result is wrapped in an optional that holds a value, so the throw alone can remove
         // an element.
         return mapMaybe([=](int x) { return std::optional(failOn2(x)); }, in);
       }},
  };
  for (const auto& [name, make] : cases) {
    SCOPED_TRACE(name);
    ProbeSource<int> probe({1, 2, 3});
    InputStream<int> s = make(probe.stream());
    EXPECT_EQ(read(s), 1);
    unRead(9, s);
    EXPECT_THROW(drain(s), ProbeFailure);  // reads 9, then fails on 2
    EXPECT_EQ(drain(s), Ints{3});
    EXPECT_EQ(read(s), std::nullopt);
  }
}

// One read of the new stream takes all three rejected elements and then the end, four reads of the
// source in all.
TEST(MapMaybe, ReadsPastEveryRejectedElement) {
  ProbeSource<int> probe({1, 2, 3});
  InputStream<std::string> s =
      mapMaybe([](int) { return std::optional<std::string>(); }, probe.stream());
  EXPECT_EQ(read(s), std::nullopt);
  EXPECT_EQ(probe.reads(), 4);
}

// The action runs while the stream is being read, and its effects follow the order of the
// elements, which pass unchanged.
TEST(MapM_, RunsTheActionOncePerElementInOrder) {
  Ints seen;
  InputStream<int> s = mapM_([&seen](int x) { seen.push_back(x); }, List::fromList(Ints{1, 2}));
  EXPECT_EQ(drain(s), (Ints{1, 2}));
  EXPECT_EQ(seen, (Ints{1, 2}));
}

// The first stream is read before the second, so 2 is already out when the second ends; it must go
// back or it would be lost. The counts stay at 2 and 2 because the end is latched after that.
TEST(Zip, EndOfTheSecondPushesTheFirstsElementBack) {
  ProbeSource<int> first({1, 2, 3});
  ProbeSource<std::string> second({"a"});
  InputStream<std::pair<int, std::string>> s = zip(first.stream(), second.stream());
  EXPECT_EQ(read(s), std::pair(1, std::string("a")));
  EXPECT_EQ(read(s), std::nullopt);
  EXPECT_EQ(read(s), std::nullopt);
  EXPECT_EQ(first.reads(), 2);
  EXPECT_EQ(second.reads(), 2);
  EXPECT_EQ(drain(first.stream()), (Ints{2, 3}));
}

// The order of reading matters here too: once the first stream has ended, the second is not asked,
// so its 1 stays for other readers.
TEST(Zip, EmptyFirstLeavesTheSecondUnread) {
  ProbeSource<int> first;
  ProbeSource<int> second({1});
  EXPECT_EQ(read(zip(first.stream(), second.stream())), std::nullopt);
  EXPECT_EQ(second.reads(), 0);
}

// A throw of f loses both elements; a throw of the second stream loses
// nothing: the element of the first goes back into the first.
TEST(Zip, AThrowOfFLosesWhatWasReadAThrowOfTheSecondDoesNot) {
  // The pairs (1, 10) and (2, 20) are consumed, the latter by the throw. When the second stream
  // then fails, 3 is returned to the first, so it can still meet 30 and give 33.
  ProbeSource<int> first({1, 2, 3}), second({10, 20, 30});
  auto s = zipWith(
      [](int a, int b) {
        if (a == 2) throw ProbeFailure();
        return a + b;
      },
      first.stream(), second.stream());
  EXPECT_THROW(drain(s), ProbeFailure);  // 11, then fails on (2, 20)
  second.failOnRead(1);
  EXPECT_THROW(read(s), ProbeFailure);  // 3 goes back into the first
  EXPECT_EQ(read(s), 33);
  EXPECT_EQ(read(s), std::nullopt);
  EXPECT_EQ(drain(first.stream()), Ints{});
  EXPECT_EQ(drain(second.stream()), Ints{});
}

// Unlike the mapping streams, filter keeps neither push-back nor end of its own. The 3 enters the
// source without a test and is tested like any other element when the next read meets it.
TEST(Filter, PushBackGoesIntoTheSourceAndIsTestedAgain) {
  ProbeSource<int> probe({1, 2, 4, 5});
  auto even = [](int x) { return x % 2 == 0; };
  InputStream<int> s = filter(even, probe.stream());
  EXPECT_EQ(read(s), 2);
  unRead(3, s);
  EXPECT_EQ(probe.pushedBack(), Ints{3});
  EXPECT_EQ(read(s), 4) << "3 is discarded by the next read";
  EXPECT_EQ(read(s), std::nullopt);
  // A second filter over the same ended source gets the end as well.
  EXPECT_EQ(read(filterM(even, probe.stream())), std::nullopt);
  const int before = probe.reads();
  EXPECT_EQ(read(s), std::nullopt);
  EXPECT_EQ(probe.reads(), before + 1) << "no latch: every read asks the source";
}

// The element is read before it is tested, so 2 is lost and the next read starts at 3.
TEST(Filter, AThrowingPredicateLosesTheElement) {
  ProbeSource<int> probe({1, 2, 3});
  InputStream<int> s = filter(
      [](int x) {
        if (x == 2) throw ProbeFailure();
        return true;
      },
      probe.stream());
  EXPECT_EQ(read(s), 1);
  EXPECT_THROW(read(s), ProbeFailure);
  EXPECT_EQ(drain(s), Ints{3});
}

// One step of a script for take and drop: read, push a value back into the
// new stream, or push one straight into the source (as another reader of it
// would).
struct Step {
  // When set, the step pushes this value back and expectRead is not looked at.
  std::optional<int> pushBack;
  // Used when pushBack is empty; an empty value here means that the read must give the end.
  std::optional<int> expectRead;
  // Needs pushBack to be set, since the test dereferences it without checking.
  bool intoSource = false;
};
// An argument of nullopt expects the end.
Step r(std::optional<int> x) { return {std::nullopt, x}; }
Step u(int x) { return {x, std::nullopt}; }
// Bypasses the stream under test, so its counter does not see the value.
Step src(int x) { return {x, std::nullopt, true}; }

struct CountingCase {
  const char* name;
  bool isTake;
  // May be negative, which behaves like 0, or larger than the source is long.
  std::int64_t n;
  Ints source;
  std::vector<Step> script;
  Ints rest;  // what the source still gives afterwards
};

// A push-back gives a unit back. In "take 2, push one back", 1 leaves one unit, its return makes
// two again, and 1 and 2 then use them up. For drop, a 9 pushed back before any read is one more
// element to drop, so 9 and 1 go and 2 comes first. A value that had already passed, such as the 2
// in "drop 1, pass one, push it back", passes again.
TEST(TakeDrop, CountersFollowReadsAndPushBacks) {
  const auto none = std::nullopt;
  const CountingCase cases[] = {
      {"take 2 of 3", true, 2, {1, 2, 3}, {r(1), r(2), r(none), r(none)}, {3}},
      {"take 0, then a pushed-back value", true, 0, {1}, {r(none), u(7), r(7), r(none)}, {1}},
      {"take 2, push one back", true, 2, {1, 2, 3}, {r(1), u(1), r(1), r(2), r(none)}, {3}},
      {"take negative", true, -1, {1}, {r(none)}, {1}},
      {"take beyond the source, no latch", true, 5, {1}, {r(1), r(none), u(4), r(4), r(none)}, {}},
      {"take 1, an end read uses no unit",
       true,
       1,
       {},
       {r(none), r(none), src(5), r(5), r(none)},
       {}},
      {"drop 2 of 4", false, 2, {1, 2, 3, 4}, {r(3), r(4), r(none)}, {}},
      {"drop 0, push back", false, 0, {1}, {r(1), u(1), r(1), r(none)}, {}},
      {"drop more than there is", false, 5, {1, 2}, {r(none)}, {}},
      {"drop 1 with a value pushed back first", false, 1, {1, 2, 3}, {u(9), r(2), r(3)}, {}},
      {"drop 1, pass one, push it back",
       false,
       1,
       {1, 2, 3},
       {r(2), u(2), r(2), r(3), r(none)},
       {}},
      {"drop negative", false, -2, {1}, {r(1), r(none)}, {}},
  };
  for (const CountingCase& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeSource<int> probe(c.source);
    // A new probe for each case, so that no position or pushed-back value carries over.
    InputStream<int> s = c.isTake ? take(c.n, probe.stream()) : drop(c.n, probe.stream());
    for (const Step& step : c.script) {
      if (step.intoSource) {
        // Goes into the source through another stream of the probe, so the counter of s does not
        // change.
        unRead(*step.pushBack, probe.stream());
      } else if (step.pushBack) {
        // Goes through s, so its counter moves back by one.
        unRead(*step.pushBack, s);
      } else {
        EXPECT_EQ(read(s), step.expectRead);
      }
    }
    // What take left over, or what drop had not yet reached, must still be readable from the
    // source.
    EXPECT_EQ(drain(probe.stream()), c.rest);
  }
}

// The counter may change only after the source has delivered. Had the failed read used up the
// single unit of take, the next one would give the end instead of 1.
TEST(TakeDrop, AFailedReadLeavesTheCounter) {
  ProbeSource<int> probe({1, 2, 3});
  InputStream<int> t = take(1, probe.stream());
  probe.failOnRead(1);
  EXPECT_THROW(read(t), ProbeFailure);
  EXPECT_EQ(read(t), 1);
  EXPECT_EQ(read(t), std::nullopt);

  ProbeSource<int> more({1, 2, 3});
  InputStream<int> d = drop(1, more.stream());
  // The first read of the source drops 1 and the second throws. The counter must already be at 0
  // by then, or the retry would drop 2 as well.
  more.failOnRead(2);  // after 1 was dropped
  EXPECT_THROW(read(d), ProbeFailure);
  EXPECT_EQ(read(d), 2) << "the dropped element still counts";
}

// The counter starts at the largest value, so adding one for a push-back would overflow, which is
// undefined for signed integers. A wrap to negative would make take give nothing and drop let 5
// through.
TEST(TakeDrop, CountersDoNotOverflow) {
  constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
  InputStream<int> t = take(most, List::fromList(Ints{1}));
  unRead(5, t);
  EXPECT_EQ(drain(t), (Ints{5, 1}));
  InputStream<int> d = drop(most, List::fromList(Ints{1}));
  unRead(5, d);
  EXPECT_EQ(read(d), std::nullopt);
}

// Reading one side buffers the other half of each pair. Two reads of seconds store 1 and 2 for
// firsts, which needs only a third read to find the end. seconds has not seen that end yet, so it
// asks the source itself, the fourth read.
TEST(Unzip, BuffersTheOtherHalvesAndLatchesEachSideAlone) {
  ProbeSource<std::pair<int, std::string>> probe({{1, "a"}, {2, "b"}});
  auto [firsts, seconds] = unzip(probe.stream());
  EXPECT_EQ(probe.reads(), 0);
  EXPECT_EQ(read(seconds), "a");
  EXPECT_EQ(read(seconds), "b");
  EXPECT_EQ(drain(firsts), (Ints{1, 2}));
  EXPECT_EQ(probe.reads(), 3);
  EXPECT_EQ(read(seconds), std::nullopt);
  EXPECT_EQ(probe.reads(), 4) << "the second side reads the pairs once more";
  EXPECT_EQ(read(firsts), std::nullopt);
  EXPECT_EQ(read(seconds), std::nullopt);
  EXPECT_EQ(probe.reads(), 4) << "each side latches";
  // Values can be pushed back after the end. They go to the side they were given to and do not
  // reach the source of pairs.
  unRead(7, firsts);
  unRead(8, firsts);
  unRead("z", seconds);
  EXPECT_EQ(read(firsts), 8) << "last pushed back, first read";
  EXPECT_EQ(read(firsts), 7);
  EXPECT_EQ(read(seconds), "z");
  EXPECT_EQ(probe.unReads(), 0);
}

// The first pair leaves 10 waiting for seconds. The failed read must neither clear that buffer nor
// take a pair, so 10, 2 and 20 still come in order.
TEST(Unzip, AFailedReadLeavesTheBuffers) {
  ProbeSource<SP<int, int>> probe({{1, 10}, {2, 20}});
  auto [firsts, seconds] = unzip(probe.stream());
  EXPECT_EQ(read(firsts), 1);
  probe.failOnRead(1);
  EXPECT_THROW(read(firsts), ProbeFailure);
  EXPECT_EQ(read(seconds), 10);
  EXPECT_EQ(read(firsts), 2);
  EXPECT_EQ(read(seconds), 20);
}

// Both sides share the source and the buffers. A pair lost or delivered twice under concurrent
// reads would change the sums, which must be 12497500 and its negative.
TEST(Unzip, TheTwoSidesMayBeReadInTwoThreads) {
  std::vector<std::pair<int, int>> pairs;
  for (int i = 0; i < 5000; ++i) pairs.emplace_back(i, -i);
  auto [firsts, seconds] = unzip(List::fromList(pairs));
  long a = 0, b = 0;
  // firsts is a structured binding, so it is copied into the lambda by an init-capture.
  std::thread reader([&a, s = firsts] {
    while (auto x = read(s)) a += *x;
  });
  while (auto x = read(seconds)) b += *x;
  // a is written by the reader thread alone until this join, and must not be read before it.
  reader.join();
  EXPECT_EQ(a, 5000L * 4999 / 2);
  EXPECT_EQ(b, -a);
}

}  // namespace
