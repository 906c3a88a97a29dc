// Nanoseconds per element for summing 10 million int64 values, from a plain
// loop up to a stream pipeline, side by side in one run. The ratios against
// the hand-written std::function chain are printed at the end.
//
// Every variant sums the same values through the same steps: x + 1 (map),
// keep the even results (filter), add them up (fold).
#include <pellam/Combinators.hpp>
#include <pellam/Internal.hpp>
#include <pellam/List.hpp>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace Pellam;
using std::int64_t;

constexpr int64_t kElements = 10'000'000;

const std::vector<int64_t>& input() {
  static const std::vector<int64_t> values = [] {
    std::vector<int64_t> v(kElements);
    std::iota(v.begin(), v.end(), int64_t{0});
    return v;
  }();
  return values;
}

// The steps are lambdas (not function pointers) everywhere, so every
// variant can inline them into its stage.
constexpr auto mapStep = [](int64_t x) { return x + 1; };
constexpr auto filterStep = [](int64_t x) { return (x & 1) == 0; };

int64_t expectedSum() {
  int64_t sum = 0;
  for (int64_t x : input()) {
    int64_t y = mapStep(x);
    if (filterStep(y)) sum += y;
  }
  return sum;
}

// Minimum ns/element of each variant; printed with the ratios when the run ends.
struct Summary {
  std::map<std::string, double> nsPerElement;
  ~Summary() {
    auto& r = nsPerElement;
    if (r.empty()) return;
    std::printf("\nns/element (minimum over repetitions):\n");
    for (const auto& [name, ns] : r) std::printf("  %-22s %8.3f\n", name.c_str(), ns);
    auto ratio = [&](const char* a, const char* b) {
      if (r.count(a) && r.count(b)) std::printf("  %s / %s = %.3f\n", a, b, r[a] / r[b]);
    };
    ratio("c_stream_pipeline", "b_std_function");
    ratio("d_with_push_back", "b_std_function");
    ratio("d_with_push_back", "c_stream_pipeline");
    ratio("c_stream_pipeline", "a_plain_loop");
    ratio("b_std_function", "a_plain_loop");
  }
};

std::map<std::string, double>& results() {
  static Summary summary;
  return summary.nsPerElement;
}

void finish(benchmark::State& state, const char* name, int64_t sum, double seconds) {
  if (sum != expectedSum()) state.SkipWithError("wrong sum");
  const double ns = seconds * 1e9 / static_cast<double>(kElements);
  auto [it, fresh] = results().emplace(name, ns);
  if (!fresh && ns < it->second) it->second = ns;
  state.counters["ns/elem"] = ns;
}

template <class Body>
void timed(benchmark::State& state, const char* name, Body body) {
  for (auto _ : state) {
    // Building the pipeline is part of each run; it is a few allocations.
    auto start = std::chrono::steady_clock::now();
    int64_t sum = body();
    auto stop = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(sum);
    finish(state, name, sum, std::chrono::duration<double>(stop - start).count());
  }
}

// (a) The limit: the same steps in a plain loop over the vector.
void plainLoop(benchmark::State& state) {
  timed(state, "a_plain_loop", [] {
    int64_t sum = 0;
    for (int64_t x : input()) {
      int64_t y = mapStep(x);
      if (filterStep(y)) sum += y;
    }
    return sum;
  });
}

// (b) What a user might write by hand: a std::function source wrapped by a
// std::function map stage and a std::function filter stage.
void stdFunctionChain(benchmark::State& state) {
  timed(state, "b_std_function", [] {
    using Source = std::function<std::optional<int64_t>()>;
    const std::vector<int64_t>& v = input();
    std::size_t next = 0;
    Source source = [&v, &next]() -> std::optional<int64_t> {
      if (next == v.size()) return std::nullopt;
      return v[next++];
    };
    Source mapped = [&source]() -> std::optional<int64_t> {
      std::optional<int64_t> x = source();
      if (!x) return std::nullopt;
      return mapStep(*x);
    };
    Source filtered = [&mapped]() -> std::optional<int64_t> {
      for (;;) {
        std::optional<int64_t> x = mapped();
        if (!x || filterStep(*x)) return x;
      }
    };
    int64_t sum = 0;
    while (std::optional<int64_t> x = filtered()) sum += *x;
    return sum;
  });
}

// (c) fromList -> map -> filter -> fold. The list is copied into the source
// outside the timed region.
void streamPipeline(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    InputStream<int64_t> source = List::fromList(input());
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    auto mapped = Combinators::map(mapStep, source);
    auto filtered = Combinators::filter(filterStep, mapped);
    int64_t sum =
        Combinators::fold([](int64_t acc, int64_t x) { return acc + x; }, int64_t{0}, filtered);
    auto stop = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(sum);
    finish(state, "c_stream_pipeline", sum, std::chrono::duration<double>(stop - start).count());
  }
}

// (d) As (c), with one unRead/read pair per element on the filtered stream
// (the value goes back into the map stage's push-back list).
void streamPipelineWithPushBack(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    InputStream<int64_t> source = List::fromList(input());
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    auto mapped = Combinators::map(mapStep, source);
    auto filtered = Combinators::filter(filterStep, mapped);
    int64_t sum = 0;
    while (std::optional<int64_t> x = Internal::read(filtered)) {
      Internal::unRead(*x, filtered);
      sum += *Internal::read(filtered);
    }
    auto stop = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(sum);
    finish(state, "d_with_push_back", sum, std::chrono::duration<double>(stop - start).count());
  }
}

// connect of a generated source into a summing sink: no list in memory, so
// the peak resident size must not grow with the number of elements.
long peakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void connectConstantMemory(benchmark::State& state) {
  for (auto _ : state) {
    const long before = peakResidentKiB();
    auto start = std::chrono::steady_clock::now();
    int64_t next = 0;
    auto source = Internal::makeInputStream([&next]() -> std::optional<int64_t> {
      if (next == kElements) return std::nullopt;
      return next++;
    });
    int64_t sum = 0;
    auto sink = Internal::makeOutputStream<int64_t>([&sum](std::optional<int64_t> x) {
      if (x) sum += *x;
    });
    Internal::connect(source, sink);
    auto stop = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(sum);
    if (sum != kElements * (kElements - 1) / 2) state.SkipWithError("wrong sum");
    const double ns = std::chrono::duration<double>(stop - start).count() * 1e9 / kElements;
    auto [it, fresh] = results().emplace("e_connect", ns);
    if (!fresh && ns < it->second) it->second = ns;
    state.counters["ns/elem"] = ns;
    state.counters["peakRSS_growth_KiB"] = static_cast<double>(peakResidentKiB() - before);
  }
}

BENCHMARK(plainLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(stdFunctionChain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(streamPipeline)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(streamPipelineWithPushBack)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(connectConstantMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
