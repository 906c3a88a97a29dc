// searchAny over the shared input with the marker FOUND_NEEDLE alone and
// with 999 more 12-byte patterns of printable bytes (reproducible, and never
// found in the random text): the cost per byte should not grow with the
// number of patterns. Beside them search with the marker alone. Each counts
// the matches and checks them against the marker's count, and counts
// allocations per input chunk.
#include "AllocationCounter.hpp"
#include "BenchData.hpp"

#include <pellam/ByteString/Search.hpp>
#include <pellam/List/List.hpp>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace ByteStringBench {
namespace {

std::int64_t markerCount() {
  static const std::int64_t count = [] {
    std::int64_t n = 0;
    const std::string& text = input().text;
    for (std::size_t at = text.find(kNeedle); at != std::string::npos;
         at = text.find(kNeedle, at + 12)) {
      ++n;
    }
    return n;
  }();
  return count;
}

std::vector<Pellam::ByteString> patterns(int count) {
  std::vector<Pellam::ByteString> list{Pellam::ByteString(kNeedle)};
  std::uint64_t state = 0xfeedULL;
  for (int k = 1; k < count; ++k) {
    std::string p;
    for (int i = 0; i < 12; ++i) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      p += static_cast<char>(33 + (state >> 33) % 94);
    }
    list.emplace_back(p);
  }
  return list;
}

void runSearchAny(benchmark::State& state, const std::string& name, int count) {
  const Pellam::ByteStreams::PatternSet set(patterns(count));
  std::int64_t matches = 0, allocs = 0;
  timePasses(state, name, [&] {
    matches = 0;
    const std::int64_t before = allocations.load();
    auto runs = Pellam::ByteStreams::searchAny(set, Pellam::List::fromList(input().chunks));
    while (std::optional<Pellam::MatchInfo> m = runs._read()) {
      matches += std::holds_alternative<Pellam::Match>(*m);
      benchmark::DoNotOptimize(m);
    }
    allocs = allocations.load() - before;
  });
  if (matches != markerCount()) state.SkipWithError("wrong match count");
  state.counters["matches"] = static_cast<double>(matches);
  state.counters["allocs/chunk"] =
      static_cast<double>(allocs) / static_cast<double>(input().chunks.size());
}

void BM_SearchAny_1(benchmark::State& s) {
  runSearchAny(s, "searchAny-1/pellam", 1);
  compare("searchAny-1/pellam", "searchAny-search/pellam");
}
void BM_SearchAny_1000(benchmark::State& s) {
  runSearchAny(s, "searchAny-1000/pellam", 1000);
  compare("searchAny-1000/pellam", "searchAny-1/pellam");
}
void BM_SearchAny_Search(benchmark::State& s) {
  const Pellam::ByteString p(kNeedle);
  std::int64_t matches = 0;
  timePasses(s, "searchAny-search/pellam", [&] {
    matches = 0;
    auto runs = Pellam::ByteStreams::search(p, Pellam::List::fromList(input().chunks));
    while (std::optional<Pellam::MatchInfo> m = runs._read()) {
      matches += std::holds_alternative<Pellam::Match>(*m);
      benchmark::DoNotOptimize(m);
    }
  });
  if (matches != markerCount()) s.SkipWithError("wrong match count");
}

BENCHMARK(BM_SearchAny_1)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SearchAny_1000)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SearchAny_Search)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
}  // namespace ByteStringBench
