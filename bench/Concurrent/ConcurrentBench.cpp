// Elements per second through makeChanPipe and concurrentMerge, against
// hand-written mutex/condition-variable hand-offs measured in the same run.
//
// Each library benchmark runs after its baselines and reports its rate as a
// ratio to each of them ("x_deque", "x_oneslot"); a summary is printed at the
// end. The one-slot baselines wake a sleeping thread for nearly every element
// (tens of microseconds each on a virtual machine), so they move fewer
// elements than the library runs; rates, not times, are compared.
#include "HandOffBaselines.hpp"

#include <pellam/Concurrent.hpp>
#include <pellam/Internal/Primitives.hpp>

#include <benchmark/benchmark.h>
#if PELLAM_BENCH_CONCURRENTQUEUE
#include <blockingconcurrentqueue.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Pellam;

// Both library runs move the same total: 4 sources of 2,500,000 elements make the 10,000,000 of
// the pipe. The one-slot runs move 100,000 and 4 * 50,000 = 200,000, which is why results are
// compared as rates.
constexpr std::int64_t kPipeElements = 10'000'000;
constexpr std::int64_t kMergeSources = 4;
constexpr std::int64_t kMergePerSource = 2'500'000;
constexpr std::int64_t kOneSlotPipeElements = 100'000;
constexpr std::int64_t kOneSlotMergePerSource = 50'000;

// The best elements-per-second of every finished benchmark, by name.
// Never destroyed: the summary below reads it from a static destructor.
std::map<std::string, double>& rates() {
  static auto* r = new std::map<std::string, double>;
  return *r;
}

// Call this before ratioTo for the same name, since ratioTo reads the best rate stored here. The
// counter shows the rate of the current run, while the map keeps the highest across repetitions.
void record(benchmark::State& state, const std::string& name, std::int64_t elements,
            double seconds) {
  double rate = static_cast<double>(elements) / seconds;
  // A name seen for the first time gets 0.0 from operator[], so its first rate becomes the best.
  double& best = rates()[name];
  best = std::max(best, rate);
  state.counters["elem/s"] = rate;
  state.SetItemsProcessed(elements);
}

void ratioTo(benchmark::State& state, const std::string& name, const std::string& baseline,
             const std::string& counter) {
  // Looking up with find leaves an absent baseline out of the map, so if a filter skipped it the
  // counter is omitted instead of dividing by zero.
  auto it = rates().find(baseline);
  if (it != rates().end()) state.counters[counter] = rates()[name] / it->second;  // best vs best
}

struct Summary {
  ~Summary() {
    auto& r = rates();
    auto ratio = [&](const char* a, const char* b) {
      if (r.count(a) && r.count(b))
        std::printf("  %-16s %12.0f elem/s  = %8.2fx %-22s (%.0f elem/s)\n", a, r[a], r[a] / r[b],
                    b, r[b]);
    };
    std::printf("\nThread hand-off summary:\n");
    ratio("chanPipe", "dequeQueue");
    ratio("chanPipe", "oneSlot1to1");
    ratio("concurrentMerge", "oneSlot4to1");
    ratio("concurrentMerge", "lockFreeQueue4to1");
  }
} summary;

// Everything inside f counts towards the time, so the benchmarks that start and join threads there
// pay for that too.
template <class F>
double secondsOf(F f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_DequeQueue(benchmark::State& state) {
  for (auto _ : state) {
    PellamBench::DequeQueue<std::optional<std::int64_t>> queue;
    std::int64_t sum = 0;
    double s = secondsOf([&] {
      std::thread writer([&] {
        for (std::int64_t i = 0; i < kPipeElements; ++i) queue.push(i);
        // The empty optional is the end mark. The element 0 does not stop the reader, because the
        // loop tests whether the optional holds a value, not the value itself.
        queue.push(std::nullopt);
      });
      while (std::optional<std::int64_t> x = queue.pop()) sum += *x;
      writer.join();
    });
    // Keeps the sum observable, so the optimizer cannot drop the additions in the reading loop.
    benchmark::DoNotOptimize(sum);
    record(state, "dequeQueue", kPipeElements, s);
  }
}

void BM_OneSlot1to1(benchmark::State& state) {
  for (auto _ : state) {
    PellamBench::OneSlotBox<std::optional<std::int64_t>> box;
    std::int64_t sum = 0;
    double s = secondsOf([&] {
      std::thread writer([&] {
        for (std::int64_t i = 0; i < kOneSlotPipeElements; ++i) box.put(i);
        box.put(std::nullopt);
      });
      while (std::optional<std::int64_t> x = box.take()) sum += *x;
      writer.join();
    });
    benchmark::DoNotOptimize(sum);
    record(state, "oneSlot1to1", kOneSlotPipeElements, s);
  }
}

void BM_ChanPipe(benchmark::State& state) {
  for (auto _ : state) {
    auto [in, out] = Concurrent::makeChanPipe<std::int64_t>();
    std::int64_t sum = 0;
    // Before C++20 a lambda cannot capture structured bindings directly, so the init-captures make
    // ordinary variables that the writer's lambda can capture in turn. Neither lambda is mutable,
    // so _read and _write are called on const copies.
    double s = secondsOf([&, out = out, in = in] {
      std::thread writer([out] {
        for (std::int64_t i = 0; i < kPipeElements; ++i) out._write(i);
        out._write(std::nullopt);
      });
      while (std::optional<std::int64_t> x = in._read()) sum += *x;
      writer.join();
    });
    benchmark::DoNotOptimize(sum);
    record(state, "chanPipe", kPipeElements, s);
    ratioTo(state, "chanPipe", "dequeQueue", "x_deque");
    ratioTo(state, "chanPipe", "oneSlot1to1", "x_oneslot");
  }
}

void BM_OneSlot4to1(benchmark::State& state) {
  for (auto _ : state) {
    PellamBench::OneSlotBox<std::optional<std::int64_t>> box;
    std::int64_t sum = 0;
    double s = secondsOf([&] {
      std::vector<std::thread> producers;
      for (std::int64_t p = 0; p < kMergeSources; ++p) {
        producers.emplace_back([&] {
          for (std::int64_t i = 0; i < kOneSlotMergePerSource; ++i) box.put(i);
          box.put(std::nullopt);
        });
      }
      for (std::int64_t ended = 0; ended < kMergeSources;) {
        if (std::optional<std::int64_t> x = box.take()) {
          sum += *x;
        } else {
          ++ended;
        }
      }
      for (std::thread& t : producers) t.join();
    });
    benchmark::DoNotOptimize(sum);
    record(state, "oneSlot4to1", kMergeSources * kOneSlotMergePerSource, s);
  }
}

#if PELLAM_BENCH_CONCURRENTQUEUE
// What a hand-written merge would use: four producers and one consumer on a
// lock-free queue, one value per enqueue and per dequeue, an end marker per
// producer.
void BM_LockFreeQueue4to1(benchmark::State& state) {
  for (auto _ : state) {
    moodycamel::BlockingConcurrentQueue<std::optional<std::int64_t>> queue;
    std::int64_t sum = 0;
    double s = secondsOf([&] {
      std::vector<std::thread> producers;
      for (std::int64_t p = 0; p < kMergeSources; ++p) {
        producers.emplace_back([&] {
          for (std::int64_t i = 0; i < kMergePerSource; ++i) queue.enqueue(i);
          queue.enqueue(std::nullopt);
        });
      }
      std::optional<std::int64_t> x;
      for (std::int64_t ended = 0; ended < kMergeSources;) {
        queue.wait_dequeue(x);
        if (x) {
          sum += *x;
        } else {
          ++ended;
        }
      }
      for (std::thread& t : producers) t.join();
    });
    benchmark::DoNotOptimize(sum);
    record(state, "lockFreeQueue4to1", kMergeSources * kMergePerSource, s);
  }
}
#endif

void BM_ConcurrentMerge(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<InputStream<std::int64_t>> sources;
    for (std::int64_t p = 0; p < kMergeSources; ++p) {
      sources.push_back(Internal::makeInputStream<std::int64_t>(
          [i = std::int64_t{0}]() mutable -> std::optional<std::int64_t> {
            if (i == kMergePerSource) return std::nullopt;
            return i++;
          }));
    }
    std::int64_t sum = 0;
    double s = secondsOf([&] {
      InputStream<std::int64_t> merged = Concurrent::concurrentMerge(std::move(sources));
      while (std::optional<std::int64_t> x = merged._read()) sum += *x;
    });
    benchmark::DoNotOptimize(sum);
    record(state, "concurrentMerge", kMergeSources * kMergePerSource, s);
    ratioTo(state, "concurrentMerge", "oneSlot4to1", "x_oneslot");
    ratioTo(state, "concurrentMerge", "lockFreeQueue4to1", "x_lockfree");
  }
}

}  // namespace

BENCHMARK(BM_DequeQueue)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneSlot1to1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChanPipe)->Iterations(1)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneSlot4to1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
#if PELLAM_BENCH_CONCURRENTQUEUE
BENCHMARK(BM_LockFreeQueue4to1)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_ConcurrentMerge)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
