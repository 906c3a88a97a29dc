// Generators: lazy steps, sticky end, push-back, the combining operations and
// the state left when a step throws.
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
using PellamTest::drain;
using PellamTest::ProbeFailure;

// Yields the values of xs one per step, logging each step into `log`, and
// finishes with `result`.
Generator<int, int> logged(std::vector<int> xs, std::vector<std::string>& log, int result = 0,
                           std::size_t i = 0) {
  return Generator<int, int>([xs, &log, result, i]() -> GeneratorStep<int, int> {
    log.push_back("step " + std::to_string(i));
    if (i == xs.size()) return GeneratorStep<int, int>::done(result);
    return GeneratorStep<int, int>::next(xs[i], logged(xs, log, result, i + 1));
  });
}

TEST(FromGenerator, RunsOneStepPerReadAndNeverAfterTheEnd) {
  std::vector<std::string> log;
  InputStream<int> s = fromGenerator(logged({1, 2, 3}, log));
  EXPECT_TRUE(log.empty()) << "nothing runs before the first read";
  EXPECT_EQ(drain(s, 3), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(log.size(), 3u) << "the code after the third yield runs during the fourth read";
  EXPECT_EQ(read(s), std::nullopt);
  EXPECT_EQ(log.size(), 4u);
  unRead(8, s);
  EXPECT_EQ(drain(s), std::vector<int>{8});
  EXPECT_EQ(log.size(), 4u);
}

TEST(FromGenerator, ThrowingStepKeepsTheGenerator) {
  int attempts = 0;
  Generator<int, Unit> flaky([&attempts]() -> GeneratorStep<int, Unit> {
    if (++attempts == 1) throw ProbeFailure();
    return GeneratorStep<int, Unit>::next(5, generatorReturn<int, Unit>(Unit{}));
  });
  InputStream<int> s = fromGenerator(generatorThen(yield(1), flaky));
  EXPECT_EQ(read(s), 1);
  EXPECT_THROW(read(s), ProbeFailure);
  EXPECT_EQ(read(s), 5) << "the failed step runs again";
  EXPECT_EQ(read(s), std::nullopt);
}

TEST(GeneratorCombinators, YieldInOrderAndCarryResults) {
  auto resultOf = [](auto g) {
    std::optional<int> result;
    auto capture = generatorBind(std::move(g), [&result](int r) {
      result = r;
      return generatorReturn<int, Unit>(Unit{});
    });
    std::vector<int> values = drain(fromGenerator(capture));
    return std::pair(values, result);
  };
  using R = std::pair<std::vector<int>, std::optional<int>>;
  std::vector<std::string> log;
  auto yields10 = [&log] { return logged({1}, log, 10); };
  auto yields2 = [] { return generatorReplace(7, yield(2)); };

  EXPECT_EQ(resultOf(generatorBind(yields10(), [](int r) { return generatorReplace(r + 1, yield(2)); })),
            (R{{1, 2}, 11}));
  EXPECT_EQ(resultOf(generatorThen(yields10(), yields2())), (R{{1, 2}, 7}));
  EXPECT_EQ(resultOf(generatorBefore(yields10(), yields2())), (R{{1, 2}, 10}));
  EXPECT_EQ(resultOf(generatorMap([](int r) { return r * 3; }, yields10())), (R{{1}, 30}));
  EXPECT_EQ(resultOf(generatorReturn<int, int>(4)), (R{{}, 4}));
  EXPECT_EQ(resultOf(generatorLift<int>([] { return 6; })), (R{{}, 6}));
  auto plus = generatorReplace(std::function<int(int)>([](int x) { return x + 100; }), yield(1));
  EXPECT_EQ(resultOf(generatorApply(plus, generatorReplace(5, yield(2)))), (R{{1, 2}, 105}));
}

TEST(GeneratorCombinators, LiftAndFailRunOnlyWhenTheStepRuns) {
  int lifted = 0;
  Generator<int, Unit> g = generatorThen(yield(1), generatorLift<int>([&lifted] { ++lifted; }));
  Generator<int, Unit> failing = generatorThen(yield(1), generatorFail<int>("no more"));
  InputStream<int> s = fromGenerator(g);
  InputStream<int> f = fromGenerator(failing);
  EXPECT_EQ(read(s), 1);
  EXPECT_EQ(read(f), 1);
  EXPECT_EQ(lifted, 0);
  EXPECT_EQ(read(s), std::nullopt);
  EXPECT_EQ(lifted, 1);
  try {
    read(f);
    ADD_FAILURE() << "generatorFail did not throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "no more");
  }
}

TEST(GeneratorCombinators, StepIsARecipeNotAMemo) {
  int effects = 0;
  Generator<int, Unit> g = generatorThen(generatorLift<int>([&effects] { ++effects; }), yield(1));
  unG(g)();
  unG(g)();
  EXPECT_EQ(effects, 2);
}

}  // namespace
