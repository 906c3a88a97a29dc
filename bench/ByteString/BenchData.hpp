// Shared input and result table of the byte-stream benchmarks.
//
// The input is 256 MiB of generated text lines (0-120 printable ASCII bytes
// each, reproducible from a fixed seed), already in memory and cut into
// 32752-byte chunks that are slices of one buffer. In about one line in three
// of at least 12 bytes the 12-byte marker FOUND_NEEDLE is planted once, so it
// occurs roughly every 200 bytes. Every benchmark records its best seconds per
// pass; the table and the ratios are printed when the program ends.
#pragma once

#include <pellam/ByteString/ByteString.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ByteStringBench {

constexpr std::int64_t kInputBytes = std::int64_t{256} << 20;
constexpr std::int64_t kChunkBytes = 32752;
constexpr char kNeedle[] = "FOUND_NEEDLE";
constexpr char kAbsent[] = "Xq7Zr2Wv9Kp4";

struct Input {
  std::string text;
  std::vector<Pellam::ByteString> chunks;
};

inline const Input& input() {
  static const Input in = [] {
    Input made;
    std::uint64_t state = 0x5eed5eedULL;
    auto next = [&] {  // splitmix64
      std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
      return z ^ (z >> 31);
    };
    made.text.reserve(static_cast<std::size_t>(kInputBytes) + 256);
    std::string line;
    while (static_cast<std::int64_t>(made.text.size()) < kInputBytes) {
      const std::size_t len = next() % 121;
      line.clear();
      for (std::size_t i = 0; i < len; ++i) line.push_back(static_cast<char>(' ' + next() % 95));
      if (len >= 12 && next() % 3 == 0) {
        std::memcpy(line.data() + next() % (len - 11), kNeedle, 12);
      }
      made.text += line;
      made.text.push_back('\n');
    }
    made.text.resize(static_cast<std::size_t>(kInputBytes));
    auto owner = std::make_shared<std::string>(made.text);
    for (std::int64_t at = 0; at < kInputBytes; at += kChunkBytes) {
      const std::int64_t n = std::min(kChunkBytes, kInputBytes - at);
      made.chunks.emplace_back(owner, owner->data() + at, n);
    }
    return made;
  }();
  return in;
}

struct Summary {
  std::map<std::string, double> seconds;
  std::vector<std::pair<std::string, std::string>> ratios;  // (subject, baseline)
  // Ratios of passes run one right after the other (alternating), per pair.
  std::vector<std::pair<std::pair<std::string, std::string>, std::vector<double>>> paired;
  ~Summary() {
    if (seconds.empty()) return;
    printBest();
    if (paired.empty()) return;
    std::printf(
        "Alternating passes, median of the per-round ratios (baseline time / subject time):\n");
    for (auto& [names, values] : paired) {
      std::sort(values.begin(), values.end());
      const double median = values.size() % 2
                                ? values[values.size() / 2]
                                : (values[values.size() / 2 - 1] + values[values.size() / 2]) / 2;
      std::printf("  %-34s vs %-30s %6.3fx  (%zu rounds, %.3f..%.3f)\n", names.first.c_str(),
                  names.second.c_str(), median, values.size(), values.front(), values.back());
    }
  }
  void printBest() {
    std::printf("\nBest pass over %lld bytes:\n", static_cast<long long>(kInputBytes));
    for (const auto& [name, s] : seconds) {
      std::printf("  %-34s %9.2f ms %9.0f MB/s\n", name.c_str(), s * 1e3,
                  static_cast<double>(kInputBytes) / s / 1e6);
    }
    std::printf("Speed ratios (baseline time / subject time; above 1 means faster):\n");
    for (const auto& [subject, baseline] : ratios) {
      if (!seconds.count(subject) || !seconds.count(baseline)) continue;
      std::printf("  %-34s vs %-30s %6.3fx\n", subject.c_str(), baseline.c_str(),
                  seconds[baseline] / seconds[subject]);
    }
  }
};

inline Summary& summary() {
  static Summary s;
  return s;
}

// Records seconds per pass (the best seen) for the named variant.
inline void record(const std::string& name, double secondsPerPass) {
  auto [it, fresh] = summary().seconds.emplace(name, secondsPerPass);
  if (!fresh && secondsPerPass < it->second) it->second = secondsPerPass;
}

inline void compare(const std::string& subject, const std::string& baseline) {
  for (const auto& r : summary().ratios) {
    if (r.first == subject && r.second == baseline) return;
  }
  summary().ratios.emplace_back(subject, baseline);
}

// The per-round ratio of two passes that ran back to back.
inline void recordPair(const std::string& subject, const std::string& baseline, double ratio) {
  for (auto& [names, values] : summary().paired) {
    if (names.first == subject && names.second == baseline) {
      values.push_back(ratio);
      return;
    }
  }
  summary().paired.push_back({{subject, baseline}, {ratio}});
}

struct NamedPass {
  std::string name;
  std::function<void()> pass;
};

// For a machine that other work shares: every benchmark iteration runs each
// pass once, one right after the other, so that a subject and its baseline
// see the same load (in turn forwards and backwards, so that no pass is
// always first); the first pass is the subject, and the ratio of each later
// one to it is recorded per round (the summary prints the medians).
// The best of each pass is recorded too.
template <class State>
void timeAlternating(State& state, const std::vector<NamedPass>& passes) {
  input();
  std::vector<double> took(passes.size());
  bool reversed = false;
  for ([[maybe_unused]] auto _ : state) {
    for (std::size_t j = 0; j < passes.size(); ++j) {
      const std::size_t i = reversed ? passes.size() - 1 - j : j;
      const auto start = std::chrono::steady_clock::now();
      passes[i].pass();
      took[i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      record(passes[i].name, took[i]);
    }
    reversed = !reversed;  // every other round the other way round
    for (std::size_t i = 1; i < passes.size(); ++i) {
      recordPair(passes[0].name, passes[i].name, took[i] / took[0]);
    }
  }
  state.SetBytesProcessed(state.iterations() * kInputBytes *
                          static_cast<std::int64_t>(passes.size()));
}

// Times `pass` once per benchmark iteration and records the best.
template <class State, class Pass>
void timePasses(State& state, const std::string& name, Pass pass) {
  input();  // generated outside the timing
  for ([[maybe_unused]] auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    pass();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    record(name, took.count());
  }
  state.SetBytesProcessed(state.iterations() * kInputBytes);
}

}  // namespace ByteStringBench
