// Shared pieces of the codec benchmarks: reproducible input data, and the
// best time of each variant, printed with the ratios when the run ends.
#pragma once

#include <benchmark/benchmark.h>
#include <zlib.h>
#include <pellam/ByteString/ByteString.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ZlibBench {

// splitmix64, as the baseline data generator uses.
struct SplitMix {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
};

// `size` bytes of lines of 0..120 random printable ASCII characters.
inline std::string randomLines(std::size_t size, std::uint64_t seed) {
  std::string s;
  s.reserve(size);
  SplitMix rng{seed};
  while (s.size() < size) {
    const std::size_t len = rng.next() % 121;
    for (std::size_t i = 0; i < len; ++i) s.push_back(static_cast<char>(0x20 + rng.next() % 95));
    s.push_back('\n');
  }
  s.resize(size);
  return s;
}

// Best wall time per variant; pairs of (variant, baseline) get their ratio
// (baseline time / variant time: above 1 means the variant is faster).
class Summary {
 public:
  static Summary& get() {
    static Summary s;
    return s;
  }
  void record(const std::string& name, double seconds) {
    auto [it, fresh] = best_.emplace(name, seconds);
    if (!fresh) it->second = std::min(it->second, seconds);
  }
  double best(const std::string& name) const {
    auto it = best_.find(name);
    return it == best_.end() ? 0 : it->second;
  }
  void compare(std::string variant, std::string baseline) {
    pairs_.emplace_back(std::move(variant), std::move(baseline));
  }
  ~Summary() {
    if (pairs_.empty()) return;
    std::printf("\nratios (baseline time / variant time, best of the runs):\n");
    for (const auto& [v, b] : pairs_) {
      if (best(v) > 0 && best(b) > 0) {
        std::printf("  %-28s vs %-28s %6.3fx\n", v.c_str(), b.c_str(), best(b) / best(v));
      }
    }
  }

 private:
  std::map<std::string, double> best_;
  std::vector<std::pair<std::string, std::string>> pairs_;
};

// Times the body once per iteration, records it, and sets the byte counter.
template <class Body>
void timed(benchmark::State& state, const std::string& name, std::int64_t bytes, Body&& body) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    body();
    const auto stop = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(stop - start).count();
    state.SetIterationTime(seconds);
    Summary::get().record(name, seconds);
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}

// The baseline every decompressor is held against: zlib's own inflate loop
// (gzip format) over the given chunks, into one reused output buffer of
// `out` bytes. Returns the bytes it decoded.
inline std::uint64_t rawInflate(const std::vector<Pellam::ByteString>& chunks,
                                std::vector<unsigned char>& out) {
  z_stream s{};
  inflateInit2(&s, 31);
  std::uint64_t total = 0;
  for (const Pellam::ByteString& c : chunks) {
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(c.data()));
    s.avail_in = static_cast<uInt>(c.size());
    do {
      s.next_out = out.data();
      s.avail_out = static_cast<uInt>(out.size());
      const int rc = inflate(&s, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
        inflateEnd(&s);
        throw std::runtime_error("inflate");
      }
      total += out.size() - s.avail_out;
      benchmark::DoNotOptimize(out.data());
    } while (s.avail_out == 0);
  }
  inflateEnd(&s);
  return total;
}

}  // namespace ZlibBench
