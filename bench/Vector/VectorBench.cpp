// toVector against std::vector::push_back from the same kind of source, in
// one run; the ratio of their best rates is the counter "x_push_back" and is
// printed again at the end. Only the collecting loop is timed (not dropping
// the result).
#include <pellam/Internal/Primitives.hpp>
#include <pellam/Vector.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <vector>

namespace {

using namespace Pellam;

constexpr std::int64_t kElements = 10'000'000;

// The best (shortest) time of one pass of each benchmark, in seconds.
double bestPushBack = std::numeric_limits<double>::infinity();
double bestToVector = std::numeric_limits<double>::infinity();

template <class F>
double secondsOf(F f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Summary {
  ~Summary() {
    if (bestPushBack == std::numeric_limits<double>::infinity() ||
        bestToVector == std::numeric_limits<double>::infinity())
      return;
    std::printf("\ntoVector %.0f elem/s = %.2fx push_back %.0f elem/s (best passes)\n",
                kElements / bestToVector, bestPushBack / bestToVector, kElements / bestPushBack);
  }
} summary;

InputStream<std::int64_t> counting() {
  return Internal::makeInputStream<std::int64_t>(
      [i = std::int64_t{0}]() mutable -> std::optional<std::int64_t> {
        if (i == kElements) return std::nullopt;
        return i++;
      });
}

void BM_PushBack(benchmark::State& state) {
  for (auto _ : state) {
    InputStream<std::int64_t> in = counting();
    std::vector<std::int64_t> xs;
    bestPushBack = std::min(bestPushBack, secondsOf([&] {
                              while (std::optional<std::int64_t> x = in._read()) xs.push_back(*x);
                            }));
    benchmark::DoNotOptimize(xs.data());
  }
  state.SetItemsProcessed(state.iterations() * kElements);
  state.counters["elem/s"] = benchmark::Counter(static_cast<double>(kElements),
                                                benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ToVector(benchmark::State& state) {
  for (auto _ : state) {
    InputStream<std::int64_t> in = counting();
    Vector<std::int64_t> v;
    bestToVector = std::min(bestToVector, secondsOf([&] { v = VectorStreams::toVector(in); }));
    benchmark::DoNotOptimize(v.data());
  }
  state.counters["x_push_back"] = bestPushBack / bestToVector;
  state.SetItemsProcessed(state.iterations() * kElements);
  state.counters["elem/s"] = benchmark::Counter(static_cast<double>(kElements),
                                                benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_PushBack)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ToVector)->Unit(benchmark::kMillisecond)->MinTime(2.0);
