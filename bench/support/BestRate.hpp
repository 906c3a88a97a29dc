// The best throughput each named benchmark reached, kept apart from Google
// Benchmark's reporters so that a summary printed at exit can divide one by
// another (the ratio to the baseline measured in the same run).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

namespace PellamBench {

// Best MB/s per benchmark name, for the whole run.
inline std::map<std::string, double>& results() {
  static std::map<std::string, double> r;
  return r;
}

// Times one benchmark run: set `iterations` before it goes out of scope;
// its MB/s then counts towards results()[name] if it is the best so far.
struct Timer {
  std::string name;
  std::int64_t bytes;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::int64_t iterations = 0;
  ~Timer() {
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (iterations == 0 || seconds <= 0) return;
    double mbps = static_cast<double>(bytes) * static_cast<double>(iterations) / seconds * 1e-6;
    double& best = results()[name];
    if (mbps > best) best = mbps;
  }
};

}  // namespace PellamBench
