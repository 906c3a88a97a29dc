// Generators: lazy steps, sticky end, push-back, the combining operations and
// the state left when a step throws.
#include <pellam/Internal.hpp>

#include "support/Probes.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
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

  EXPECT_EQ(
      resultOf(generatorBind(yields10(), [](int r) { return generatorReplace(r + 1, yield(2)); })),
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

// Runs `body` on a thread whose stack is only 256 KiB, so that a recursion
// as deep as the chains below would overflow it; exceptions come back.
void onSmallStack(const std::function<void()>& body) {
  struct Job {
    const std::function<void()>* body;
    std::exception_ptr error;
  } job{&body, nullptr};
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
  pthread_t thread;
  const int created = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        try {
          (*j->body)();
        } catch (...) {
          j->error = std::current_exception();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  ASSERT_EQ(created, 0);
  timespec deadline{};
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += 300;
  if (pthread_timedjoin_np(thread, nullptr, &deadline) != 0) {
    // The thread still uses this frame: nothing safe is left but to stop.
    std::fputs("generator chain still running after 300 s\n", stderr);
    std::_Exit(1);
  }
  if (job.error) std::rethrow_exception(job.error);
}

// Big enough that quadratic time (or a stack frame per bind) could not pass:
// quadratic, 100,000 binds took longer than two minutes; linear, 200,000 take
// a fifth of a second at -O2 (several seconds under the sanitizers).
constexpr int kLong = 200'000;
constexpr int kDeep = 100'000;

// The natural loop: each round binds the generator so far to one more part,
// which nests the binds to the left. Built, run and destroyed on the small
// stack.
TEST(GeneratorChains, LeftNestedChainBuiltByALoop) {
  onSmallStack([] {
    Generator<int, long> g = generatorReturn<int, long>(0);
    for (int i = 1; i <= kLong; ++i) {
      g = generatorBind(std::move(g),
                        [i](long sum) { return generatorReplace(sum + i, yield(i)); });
    }
    long result = -1;
    auto whole = generatorBind(std::move(g), [&result](long sum) {
      result = sum;
      return generatorReturn<int, Unit>(Unit{});
    });
    InputStream<int> s = fromGenerator(std::move(whole));
    int expected = 1;
    while (std::optional<int> x = read(s)) {
      if (*x != expected) throw std::runtime_error("value " + std::to_string(*x) + " out of order");
      ++expected;
    }
    EXPECT_EQ(expected, kLong + 1);
    EXPECT_EQ(result, static_cast<long>(kLong) * (kLong + 1) / 2);
  });
}

// Parts that yield nothing: the whole chain runs within one step.
TEST(GeneratorChains, LeftNestedChainOfSilentSteps) {
  onSmallStack([] {
    int effects = 0;
    Generator<int, int> g = generatorReturn<int, int>(0);
    for (int i = 0; i < kDeep; ++i) {
      g = generatorBind(std::move(g), [&effects](int n) {
        return generatorLift<int>([&effects, n] {
          ++effects;
          return n + 1;
        });
      });
    }
    g = generatorBefore(std::move(g), yield(-1));
    InputStream<int> s = fromGenerator(g);
    EXPECT_EQ(read(s), -1);
    EXPECT_EQ(effects, kDeep);
    EXPECT_EQ(read(s), std::nullopt);
    // A step is a recipe: running the generator again repeats its effects.
    EXPECT_EQ(drain(fromGenerator(g)), std::vector<int>{-1});
    EXPECT_EQ(effects, 2 * kDeep);
  });
}

// Nested to the right: built eagerly with generatorThen, and lazily by a
// function that binds its first value to a call of itself; silent parts in
// between.
Generator<int, Unit> countdown(int n) {
  if (n == 0) return generatorReturn<int, Unit>(Unit{});
  return generatorBind(generatorThen(generatorReturn<int, Unit>(Unit{}), yield(n)),
                       [n](Unit) { return countdown(n - 1); });
}

TEST(GeneratorChains, RightNestedChains) {
  onSmallStack([] {
    Generator<int, Unit> eager = generatorReturn<int, Unit>(Unit{});
    for (int i = 1; i <= kDeep; ++i) {
      eager = generatorThen(yield(i), generatorThen(generatorReturn<int, Unit>(Unit{}), eager));
    }
    InputStream<int> s = fromGenerator(eager);
    int expected = kDeep;
    while (std::optional<int> x = read(s)) {
      if (*x != expected--) throw std::runtime_error("value out of order");
    }
    EXPECT_EQ(expected, 0);

    InputStream<int> lazy = fromGenerator(countdown(kDeep));
    int count = 0;
    while (std::optional<int> x = read(lazy)) {
      if (*x != kDeep - count++) throw std::runtime_error("value out of order");
    }
    EXPECT_EQ(count, kDeep);
  });
}

// A step that throws deep inside a long chain leaves the chain as it was:
// the next read runs the failed part again and goes on.
TEST(GeneratorChains, AThrowInsideALongChainIsRetried) {
  onSmallStack([] {
    int attempts = 0;
    Generator<int, Unit> g = yield(0);
    for (int i = 1; i <= kDeep; ++i) {
      if (i == kDeep / 2) {
        g = generatorThen(
            std::move(g), Generator<int, Unit>([&attempts, i]() -> GeneratorStep<int, Unit> {
              if (++attempts == 1) throw ProbeFailure();
              return GeneratorStep<int, Unit>::next(i, generatorReturn<int, Unit>(Unit{}));
            }));
      } else {
        g = generatorThen(std::move(g), yield(i));
      }
    }
    InputStream<int> s = fromGenerator(std::move(g));
    int expected = 0;
    int throws = 0;
    for (;;) {
      try {
        std::optional<int> x = read(s);
        if (!x) break;
        if (*x != expected++) throw std::runtime_error("value out of order");
      } catch (const ProbeFailure&) {
        ++throws;
      }
    }
    EXPECT_EQ(throws, 1);
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(expected, kDeep + 1);
  });
}

}  // namespace
