// countInput + takeBytes + readExactly against reading the same chunks bare.
// Both passes fold every byte of every chunk (a word-wise xor the compiler
// vectorises), so the ratio shows what the wrappers add per chunk and that
// they add nothing per byte (readExactly of a whole chunk copies nothing).
#include "BenchData.hpp"

#include <pellam/ByteString/Counters.hpp>
#include <pellam/ByteString/Limits.hpp>
#include <pellam/ByteString/Reading.hpp>
#include <pellam/List/List.hpp>

#include <benchmark/benchmark.h>

namespace ByteStringBench {
namespace {

std::uint64_t fold(const Pellam::ByteString& chunk) {
  std::uint64_t acc = 0;
  const char* p = chunk.data();
  std::int64_t n = chunk.size();
  for (; n >= 8; n -= 8, p += 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    acc ^= w;
  }
  for (; n > 0; --n) acc ^= static_cast<unsigned char>(*p++);
  return acc;
}

void BM_Read_Bare(benchmark::State& state) {
  std::uint64_t acc = 0;
  timePasses(state, "read/bare", [&] {
    auto in = Pellam::List::fromList(input().chunks);
    while (std::optional<Pellam::ByteString> chunk = in._read()) acc ^= fold(*chunk);
  });
  benchmark::DoNotOptimize(acc);
}

void BM_Read_CountTakeExactly(benchmark::State& state) {
  std::uint64_t acc = 0;
  std::int64_t total = 0;
  timePasses(state, "read/countInput+takeBytes+readExactly", [&] {
    auto [counted, count] = Pellam::ByteStreams::countInput(Pellam::List::fromList(input().chunks));
    auto limited = Pellam::ByteStreams::takeBytes(kInputBytes, counted);
    for (std::int64_t left = kInputBytes; left > 0; left = kInputBytes - count()) {
      acc ^= fold(Pellam::ByteStreams::readExactly(std::min(left, kChunkBytes), limited));
    }
    total = count();
  });
  benchmark::DoNotOptimize(acc);
  if (total != kInputBytes) state.SkipWithError("wrong byte count");
  compare("read/countInput+takeBytes+readExactly", "read/bare");
}

BENCHMARK(BM_Read_Bare)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Read_CountTakeExactly)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
}  // namespace ByteStringBench
