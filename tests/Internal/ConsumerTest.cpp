// Consumers: resumed once per write, given the end at most once, and the
// re-run of a step that finishes without waiting.
#include <pellam/Internal.hpp>

#include "support/Probes.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace Pellam;
using namespace Pellam::Internal;
using PellamTest::logOf;
using PellamTest::ProbeFailure;

using Log = std::vector<std::optional<int>>;

// Awaits until the end of stream, logging every value it receives.
Consumer<int, Unit> collectAll(Log& log) {
  // The recursive call sits inside the callback, so each further await is built only when a value
  // arrives. log is held by reference and must outlive the consumer.
  return consumerBind(await<int>(), [&log](std::optional<int> v) -> Consumer<int, Unit> {
    log.push_back(v);
    // The end was logged just above, so a complete log finishes with std::nullopt.
    if (!v) return consumerReturn<int, Unit>(Unit{});
    return collectAll(log);
  });
}

// Awaits n times, logging each value, then finishes.
Consumer<int, Unit> collectN(int n, Log& log) {
  // Reaching zero finishes without another await, so collectN(2, log) takes two writes and ignores
  // the rest.
  if (n == 0) return consumerReturn<int, Unit>(Unit{});
  return consumerBind(await<int>(), [n, &log](std::optional<int> v) {
    log.push_back(v);
    return collectN(n - 1, log);
  });
}

TEST(FromConsumer, DeliversEachWriteOnceAndTheEndOnce) {
  struct Case {
    const char* name;
    int awaits;  // -1: until the end
    Log writes, received;
  };
  // Each row writes more than the consumer should receive. In the first, the 3 and the second end
  // come after the end; in the second, the consumer has finished after two values; in the third,
  // the end itself answers the only await.
  const Case cases[] = {
      {"loop until end", -1, logOf(1, 2, std::nullopt, 3, std::nullopt), logOf(1, 2, std::nullopt)},
      {"awaits twice", 2, logOf(1, 2, 3, std::nullopt, 4), logOf(1, 2)},
      {"awaits once, gets the end", 1, logOf(std::nullopt, 1), logOf(std::nullopt)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Log received;
    OutputStream<int> out =
        fromConsumer(c.awaits < 0 ? collectAll(received) : collectN(c.awaits, received));
    for (const auto& v : c.writes) write(v, out);
    EXPECT_EQ(received, c.received);
  }
}

// The effect stands before the await, so it runs during the first write and not inside
// fromConsumer. That same write answers the await, and the second finds the consumer finished, so
// the count stays at 1.
TEST(FromConsumer, NothingRunsBeforeTheFirstWrite) {
  int started = 0;
  OutputStream<int> out =
      fromConsumer(consumerThen(consumerLift<int>([&started] { ++started; }), await<int>()));
  EXPECT_EQ(started, 0);
  write(1, out);
  write(2, out);
  EXPECT_EQ(started, 1);
}

// Nothing here awaits, so the writes of 1, 2 and the end each run the step once, giving 3. The two
// writes after the end add nothing.
TEST(FromConsumer, AStepThatNeverWaitsRunsAgainOnEveryWriteUntilTheEnd) {
  int effects = 0;
  OutputStream<int> out = fromConsumer(consumerLift<int>([&effects] { ++effects; }));
  write(1, out);
  write(2, out);
  write(std::nullopt, out);
  write(3, out);
  write(std::nullopt, out);
  EXPECT_EQ(effects, 3);
}

TEST(FromConsumer, ConsumerWaitingAfterTheEndIsNeverResumed) {
  Log received;
  // The end answers this await, and collectAll then waits for more. It must get neither the 1 nor
  // a second end, so the log holds a single entry.
  auto waitsAgain = consumerBind(await<int>(), [&received](std::optional<int> v) {
    received.push_back(v);
    return collectAll(received);
  });
  OutputStream<int> out = fromConsumer(waitsAgain);
  write(std::nullopt, out);
  write(1, out);
  write(std::nullopt, out);
  EXPECT_EQ(received, logOf(std::nullopt));
}

TEST(FromConsumer, ThrowingStepKeepsTheConsumerAndAThrowingEndStaysClosed) {
  Log received;
  bool failNext = true;
  auto c = consumerBind(await<int>(), [&](std::optional<int> v) -> Consumer<int, Unit> {
    // Clearing the flag before throwing lets the next attempt succeed. The throw comes before the
    // push_back, so 1 is lost while the consumer stays at this await and receives 2 there.
    if (std::exchange(failNext, false)) throw ProbeFailure();
    received.push_back(v);
    return collectAll(received);
  });
  OutputStream<int> out = fromConsumer(c);
  EXPECT_THROW(write(1, out), ProbeFailure);
  write(2, out);
  write(3, out);
  failNext = false;
  EXPECT_EQ(received, logOf(2, 3));

  Log ended;
  auto failsAtEnd =
      consumerBind(await<int>(), [&ended](std::optional<int> v) -> Consumer<int, Unit> {
        // The end counts as delivered even though the step threw: the later write of 1 does not
        // reach this callback, and ended stays empty.
        if (!v) throw ProbeFailure();
        ended.push_back(v);
        return consumerReturn<int, Unit>(Unit{});
      });
  OutputStream<int> closing = fromConsumer(failsAtEnd);
  EXPECT_THROW(write(std::nullopt, closing), ProbeFailure);
  write(1, closing);
  EXPECT_TRUE(ended.empty());
}

TEST(ConsumerCombinators, CarryResultsLikeTheGeneratorOnes) {
  // Runs a consumer over the given writes and captures its result. The outer optional stays empty
  // if the consumer never finishes; the inner one is the result itself, which may be the end of
  // stream.
  auto resultOf = [](auto c, Log writes) {
    std::optional<std::optional<int>> result;
    auto capture = consumerBind(std::move(c), [&result](std::optional<int> r) {
      result = r;
      return consumerReturn<int, Unit>(Unit{});
    });
    OutputStream<int> out = fromConsumer(capture);
    for (const auto& v : writes) write(v, out);
    return result;
  };
  using O = std::optional<int>;
  auto first = [] { return await<int>(); };
  // Both combinators await twice and differ in whose result they keep: consumerThen the second
  // (2), consumerBefore the first (1).
  EXPECT_EQ(resultOf(consumerThen(first(), first()), logOf(1, 2)), O(2));
  EXPECT_EQ(resultOf(consumerBefore(first(), first()), logOf(1, 2)), O(1));
  EXPECT_EQ(resultOf(consumerMap([](O v) { return O(*v * 10); }, first()), logOf(4)), O(40));
  EXPECT_EQ(resultOf(consumerReplace(O(9), first()), logOf(4)), O(9));
  // consumerReturn and consumerLift await nothing, but a write is still needed to run them; the
  // end alone is enough.
  EXPECT_EQ(resultOf(consumerReturn<int, O>(O(3)), logOf(std::nullopt)), O(3));
  EXPECT_EQ(resultOf(consumerLift<int>([] { return O(5); }), logOf(std::nullopt)), O(5));
  // The first value builds the function and the second is its argument: a is 1, b is 2, and the
  // result is 3.
  auto add = consumerMap([](O a) { return std::function<O(O)>([a](O b) { return O(*a + *b); }); },
                         first());
  EXPECT_EQ(resultOf(consumerApply(add, first()), logOf(1, 2)), O(3));
}

TEST(ConsumerCombinators, FailThrowsWhenTheStepRuns) {
  // Building the failing consumer, and the stream over it, must not throw. The error appears
  // inside the write that answers the await, because the failing step follows at once.
  Consumer<int, Unit> c = consumerFail<int>("bad input");
  OutputStream<int> out = fromConsumer(consumerThen(await<int>(), c));
  try {
    write(1, out);
    ADD_FAILURE() << "consumerFail did not throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "bad input");
  }
}

}  // namespace
