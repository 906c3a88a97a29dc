// Random access into a large gzip file: reading 1 MiB at each of 16 random
// decompressed offsets through a saved and loaded index, against gunzip
// decompressing from the start up to the same offsets (and the same 1 MiB).
//
// The file is named by PELLAM_BENCH_GZIP_FILE (the benchmarks skip without
// it); the figures quoted for this benchmark come from 256 MiB of Debian
// changelog text compressed by gzip -6:
//   zcat /usr/share/doc/*/changelog.Debian.gz > one.txt
//   : > big.txt; while [ $(stat -c %s big.txt) -lt 268435456 ]; do cat one.txt >> big.txt; done
//   head -c 268435456 big.txt | gzip -6 > text256.gz
//   (in build/release/bench, preset ci-release)
//   PELLAM_BENCH_GZIP_FILE=text256.gz ./pellam_bench_Zlib --benchmark_filter=GzipIndex
#include <pellam/Handle/Handle.hpp>
#include <pellam/Handle/HandleStreams.hpp>
#include <pellam/Internal/Primitives.hpp>
#include <pellam/Zlib.hpp>

#include "BenchSupport.hpp"

#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace ZlibBench;
using Pellam::ByteString;
using Pellam::Handle;
using Pellam::InputStream;
using Pellam::IOMode;
using Pellam::Zlib::GzipIndex;

constexpr std::int64_t kRead = 1 << 20;
constexpr int kOffsets = 16;

const char* gzipFile() { return std::getenv("PELLAM_BENCH_GZIP_FILE"); }

// The index of the file, built once, saved and loaded again (so the reads
// use what load gives), and the offsets to read at.
struct Fixture {
  std::optional<GzipIndex> index;
  std::vector<std::int64_t> offsets;
};

Fixture& fixture() {
  static Fixture f = [] {
    Fixture x;
    Handle h = Handle::openFile(gzipFile(), IOMode::Read);
    const auto start = std::chrono::steady_clock::now();
    GzipIndex built = GzipIndex::build(Pellam::HandleStreams::handleToInputStream(h), 1 << 20);
    const double buildSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    h.close();
    std::string saved[2];
    for (int compressWindows = 0; compressWindows < 2; ++compressWindows) {
      auto out = std::make_shared<std::string>();
      built.save(Pellam::OutputStream<ByteString>([out](std::optional<ByteString> c) {
                   if (c) *out += c->view();
                 }),
                 compressWindows == 1);
      saved[compressWindows] = *out;
    }
    const double gib = static_cast<double>(built.decompressedSize()) / (1 << 30);
    std::printf(
        "gzip index: %zu checkpoints over %lld bytes (%lld compressed), built in %.2f s;\n"
        "  saved %zu bytes with compressed windows (%.1f MiB per GiB of output), "
        "%zu without (%.1f MiB per GiB)\n",
        built.checkpoints().size(), static_cast<long long>(built.decompressedSize()),
        static_cast<long long>(built.compressedSize()), buildSeconds, saved[1].size(),
        static_cast<double>(saved[1].size()) / (1 << 20) / gib, saved[0].size(),
        static_cast<double>(saved[0].size()) / (1 << 20) / gib);
    x.index = GzipIndex::load(Pellam::Internal::makeInputStream<ByteString>(
        [s = ByteString(saved[1]), done = false]() mutable -> std::optional<ByteString> {
          if (done) return std::nullopt;
          done = true;
          return s;
        }));
    std::mt19937_64 rng(2027);
    std::uniform_int_distribution<std::int64_t> pick(0, built.decompressedSize() - kRead);
    for (int i = 0; i < kOffsets; ++i) x.offsets.push_back(pick(rng));
    return x;
  }();
  return f;
}

// Reads up to n bytes of s; returns how many it read.
std::int64_t readSome(const InputStream<ByteString>& s, std::int64_t n) {
  std::int64_t got = 0;
  while (got < n) {
    auto c = s._read();
    if (!c) break;
    benchmark::DoNotOptimize(c->data());
    got += c->size();
  }
  return got;
}

void indexed(benchmark::State& state) {
  if (!gzipFile()) return state.SkipWithError("PELLAM_BENCH_GZIP_FILE names no file");
  Fixture& f = fixture();
  timed(state, "index_1MiB_x16", kRead * kOffsets, [&] {
    for (std::int64_t x : f.offsets) {
      Handle h = Handle::openFile(gzipFile(), IOMode::Read);
      auto openAt = [h](std::int64_t k) mutable {
        h.seek(k);
        return Pellam::HandleStreams::handleToInputStream(h);
      };
      std::int64_t got = readSome(Pellam::Zlib::readGzipFrom(*f.index, openAt, x), kRead);
      if (got < kRead)
        throw std::runtime_error("short read at " + std::to_string(x) + ": " + std::to_string(got));
      h.close();
    }
  });
}

void fromTheStart(benchmark::State& state) {
  if (!gzipFile()) return state.SkipWithError("PELLAM_BENCH_GZIP_FILE names no file");
  Fixture& f = fixture();
  timed(state, "gunzip_to_offset_x16", kRead * kOffsets, [&] {
    for (std::int64_t x : f.offsets) {
      Handle h = Handle::openFile(gzipFile(), IOMode::Read);
      auto s = Pellam::Zlib::gunzip(Pellam::HandleStreams::handleToInputStream(h));
      if (readSome(s, x + kRead) < x + kRead) throw std::runtime_error("short read");
      h.close();
    }
  });
}

BENCHMARK(indexed)
    ->Name("GzipIndex/read_1MiB_at_16_offsets")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(fromTheStart)
    ->Name("GzipIndex/gunzip_up_to_16_offsets")
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

const bool registered = [] {
  Summary::get().compare("index_1MiB_x16", "gunzip_to_offset_x16");
  return true;
}();

}  // namespace
