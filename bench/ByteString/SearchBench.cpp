// search for a 12-byte pattern that never occurs and for one that occurs
// about every 200 bytes, against std::search with
// std::boyer_moore_horspool_searcher and against a glibc memmem loop, both
// over the same chunks with the same boundary handling: the last n - 1 bytes
// of a chunk that no match covers are joined with the first n - 1 bytes of
// the next, so that matches across chunks are found.
#include "AllocationCounter.hpp"
#include "BenchData.hpp"

#include <pellam/ByteString/Search.hpp>
#include <pellam/List/List.hpp>

#include <benchmark/benchmark.h>

#include <string.h>  // memmem
#include <algorithm>
#include <functional>

namespace ByteStringBench {
namespace {

// Finds the first occurrence of the pattern in [p, end), or end.
using Finder = std::function<const char*(const char*, const char*)>;

// Non-overlapping matches over the chunks with boundary handling.
std::int64_t countAcrossChunks(std::string_view pattern,
                               const std::function<const char*(const char*, const char*)>& find) {
  const std::size_t n = pattern.size();
  std::int64_t matches = 0;
  std::string tail;  // the bytes of the previous chunk a match could start in
  std::string joined;
  for (const Pellam::ByteString& chunk : input().chunks) {
    const char* p = chunk.data();
    const char* end = p + chunk.size();
    if (!tail.empty()) {
      joined.assign(tail);
      joined.append(p, std::min<std::size_t>(n - 1, static_cast<std::size_t>(end - p)));
      const char* hit = find(joined.data(), joined.data() + joined.size());
      if (hit != joined.data() + joined.size() &&
          static_cast<std::size_t>(hit - joined.data()) < tail.size()) {
        ++matches;
        p += n - (tail.size() - static_cast<std::size_t>(hit - joined.data()));
      }
    }
    const char* from = p;
    for (;;) {
      const char* hit = find(from, end);
      if (hit == end) break;
      ++matches;
      from = hit + n;
    }
    const char* keep = std::max(from, end - std::min<std::ptrdiff_t>(n - 1, end - p));
    tail.assign(keep, end);
  }
  return matches;
}

std::int64_t referenceMatches(std::string_view pattern) {
  std::int64_t count = 0;
  const std::string& text = input().text;
  for (std::size_t at = text.find(pattern); at != std::string::npos;
       at = text.find(pattern, at + pattern.size())) {
    ++count;
  }
  return count;
}

void runPellam(benchmark::State& state, const char* name, std::string_view pattern) {
  const std::int64_t want = referenceMatches(pattern);
  std::int64_t matches = 0, allocs = 0;
  const Pellam::ByteString p(pattern);
  timePasses(state, name, [&] {
    matches = 0;
    const std::int64_t before = allocations.load();
    auto runs = Pellam::ByteStreams::search(p, Pellam::List::fromList(input().chunks));
    while (std::optional<Pellam::MatchInfo> m = runs._read()) {
      matches += std::holds_alternative<Pellam::Match>(*m);
      benchmark::DoNotOptimize(m);
    }
    allocs = allocations.load() - before;
  });
  if (matches != want) state.SkipWithError("wrong match count");
  state.counters["matches"] = static_cast<double>(matches);
  state.counters["allocs/chunk"] =
      static_cast<double>(allocs) / static_cast<double>(input().chunks.size());
}

void runBaseline(benchmark::State& state, const char* name, std::string_view pattern,
                 bool useMemmem) {
  const std::int64_t want = referenceMatches(pattern);
  std::int64_t matches = 0;
  const std::boyer_moore_horspool_searcher bmh(pattern.begin(), pattern.end());
  auto viaBmh = [&](const char* p, const char* end) { return std::search(p, end, bmh); };
  auto viaMemmem = [&](const char* p, const char* end) {
    void* hit = memmem(p, static_cast<std::size_t>(end - p), pattern.data(), pattern.size());
    return hit ? static_cast<const char*>(hit) : end;
  };
  timePasses(state, name, [&] {
    matches =
        useMemmem ? countAcrossChunks(pattern, viaMemmem) : countAcrossChunks(pattern, viaBmh);
  });
  if (matches != want) state.SkipWithError("wrong match count");
  state.counters["matches"] = static_cast<double>(matches);
}

void BM_Search_Absent_Pellam(benchmark::State& s) {
  runPellam(s, "search-absent/pellam", kAbsent);
  compare("search-absent/pellam", "search-absent/std::search-bmh");
  compare("search-absent/pellam", "search-absent/memmem");
}
void BM_Search_Absent_Bmh(benchmark::State& s) {
  runBaseline(s, "search-absent/std::search-bmh", kAbsent, false);
}
void BM_Search_Absent_Memmem(benchmark::State& s) {
  runBaseline(s, "search-absent/memmem", kAbsent, true);
}
void BM_Search_Frequent_Pellam(benchmark::State& s) {
  runPellam(s, "search-frequent/pellam", kNeedle);
  compare("search-frequent/pellam", "search-frequent/std::search-bmh");
  compare("search-frequent/pellam", "search-frequent/memmem");
}
void BM_Search_Frequent_Bmh(benchmark::State& s) {
  runBaseline(s, "search-frequent/std::search-bmh", kNeedle, false);
}
void BM_Search_Frequent_Memmem(benchmark::State& s) {
  runBaseline(s, "search-frequent/memmem", kNeedle, true);
}

BENCHMARK(BM_Search_Absent_Pellam)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Search_Absent_Bmh)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Search_Absent_Memmem)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Search_Frequent_Pellam)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Search_Frequent_Bmh)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Search_Frequent_Memmem)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
}  // namespace ByteStringBench
