// parserToInputStream with "one decimal after optional blanks, or the end"
// over 64 MiB of space-separated integers in 32752-byte chunks, against a
// hand-written std::from_chars loop over the same chunks that carries a
// number cut by a chunk boundary over to the next chunk (the limit); and
// the same parser with signed_ around the decimal. Allocations are counted
// (global operator new) and reported per value.
//
// Run: pellam_bench_Parse; the ratio is printed at the end.
#include <benchmark/benchmark.h>

#include "support/BestRate.hpp"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <pellam/List/List.hpp>
#include <pellam/Parse.hpp>
#include <string>
#include <vector>

// Replacing the global allocation functions is allowed; GCC cannot see
// that this operator delete frees what this operator new allocated.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {
std::uint64_t allocations = 0;
}

void* operator new(std::size_t n) {
  ++allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace Pellam;

constexpr std::int64_t kTotal = 64ll << 20;
constexpr std::int64_t kChunk = 32752;

struct Input {
  std::vector<ByteString> chunks;
  std::int64_t bytes = 0;
  std::int64_t count = 0;
  std::int64_t sum = 0;
};

const Input& input() {
  static Input in = [] {
    Input r;
    std::string s;
    s.reserve(kTotal + 32);
    std::uint64_t seed = 5;
    while (static_cast<std::int64_t>(s.size()) < kTotal) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      std::int64_t v = static_cast<std::int64_t>((seed >> 33) % 1000000000);
      if ((seed >> 20) % 8 == 0) v %= 100;  // some short ones
      s += std::to_string(v);
      s += (seed >> 10) % 16 == 0 ? "  " : " ";
      ++r.count;
      r.sum += v;
    }
    ByteString all(s);
    for (std::int64_t at = 0; at < all.size(); at += kChunk)
      r.chunks.push_back(all.slice(at, kChunk));
    r.bytes = all.size();
    return r;
  }();
  return in;
}

using PellamBench::results;

using PellamBench::Timer;

double allocationsPerValue = -1;

void readAll(benchmark::State& state, const Parser<std::optional<std::int64_t>>& value,
             const char* name) {
  const Input& in = input();
  Timer timer{name, in.bytes};
  for (auto _ : state) {
    auto source = List::fromList(in.chunks);
    auto numbers = Parse::parserToInputStream(value, source);
    // Warm the thread's parser context and the source's push-back list.
    std::int64_t sum = *numbers._read(), count = 1;
    std::uint64_t before = allocations;
    while (std::optional<std::int64_t> v = numbers._read()) {
      sum += *v;
      ++count;
    }
    allocationsPerValue = static_cast<double>(allocations - before) / static_cast<double>(count);
    if (sum != in.sum || count != in.count) state.SkipWithError("wrong values");
    ++timer.iterations;
  }
  state.SetBytesProcessed(state.iterations() * in.bytes);
  state.counters["values/s"] = benchmark::Counter(static_cast<double>(in.count),
                                                  benchmark::Counter::kIsIterationInvariantRate);
  state.counters["allocs/value"] = allocationsPerValue;
}

void BM_ParserToInputStream(benchmark::State& state) {
  using Parse::decimal;
  using Parse::endOfInput;
  using Parse::skipSpace;
  auto value =
      skipSpace() >>
      (endOfInput().map([](Unit) { return std::optional<std::int64_t>(); }) |
       decimal<std::int64_t>().map([](std::int64_t v) { return std::optional<std::int64_t>(v); }));
  readAll(state, value, "parserToInputStream");
}

// The same with an optional sign in front of each number.
void BM_ParserToInputStreamSigned(benchmark::State& state) {
  using Parse::decimal;
  using Parse::endOfInput;
  using Parse::signed_;
  using Parse::skipSpace;
  auto value = skipSpace() >> (endOfInput().map([](Unit) {
                 return std::optional<std::int64_t>();
               }) | signed_(decimal<std::int64_t>()).map([](std::int64_t v) {
                 return std::optional<std::int64_t>(v);
               }));
  readAll(state, value, "parserToInputStream signed");
}

// The limit: from_chars over each chunk; a number touching the chunk's end
// is carried over and finished with the next chunk.
void BM_FromCharsLoop(benchmark::State& state) {
  const Input& in = input();
  Timer timer{"fromChars", in.bytes};
  for (auto _ : state) {
    std::int64_t sum = 0, count = 0;
    char carry[32];
    std::size_t carried = 0;
    for (const ByteString& c : in.chunks) {
      const char* p = c.data();
      const char* end = c.end();
      if (carried) {
        while (p != end && *p >= '0' && *p <= '9') carry[carried++] = *p++;
        if (p == end) continue;
        std::int64_t v = 0;
        std::from_chars(carry, carry + carried, v);
        sum += v;
        ++count;
        carried = 0;
      }
      while (true) {
        while (p != end && *p == ' ') ++p;
        if (p == end) break;
        std::int64_t v = 0;
        auto [q, ec] = std::from_chars(p, end, v);
        if (q == end) {  // may continue in the next chunk
          carried = static_cast<std::size_t>(end - p);
          std::memcpy(carry, p, carried);
          break;
        }
        sum += v;
        ++count;
        p = q;
      }
    }
    if (carried) {
      std::int64_t v = 0;
      std::from_chars(carry, carry + carried, v);
      sum += v;
      ++count;
    }
    if (sum != in.sum || count != in.count) state.SkipWithError("wrong values");
    ++timer.iterations;
  }
  state.SetBytesProcessed(state.iterations() * in.bytes);
  state.counters["values/s"] = benchmark::Counter(static_cast<double>(in.count),
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_ParserToInputStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParserToInputStreamSigned)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FromCharsLoop)->Unit(benchmark::kMillisecond);

struct Summary {
  Summary() { results(); }
  ~Summary() {
    auto& r = results();
    double lib = r["parserToInputStream"], limit = r["fromChars"];
    double signedLib = r["parserToInputStream signed"];
    std::printf(
        "\nparserToInputStream, 64 MiB of integers in 32752-byte chunks (best MB/s):\n"
        "  parserToInputStream %7.0f MB/s | from_chars loop %7.0f MB/s | ratio x%.3f"
        " | %.4f allocations per value\n"
        "  with signed_        %7.0f MB/s |                               ratio x%.3f\n",
        lib, limit, limit > 0 ? lib / limit : 0.0, allocationsPerValue, signedLib,
        limit > 0 ? signedLib / limit : 0.0);
  }
} summary;

}  // namespace
