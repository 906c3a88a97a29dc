// concurrentMerge: several sources read at once, each in a thread of its
// own, merged into one stream. Elements of different sources interleave in
// whatever order the threads deliver them; each source keeps its own order.
#include <chrono>
#include <cstdint>
#include <iostream>
#include <map>
#include <pellam/pellam.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

struct Tagged {
  std::string source;
  std::int64_t n = 0;
};

// A slow source: `count` numbered elements, one every millisecond.
Pellam::InputStream<Tagged> ticker(std::string name, std::int64_t count) {
  return Pellam::unfoldM(
      [name = std::move(name),
       count](std::int64_t i) -> std::optional<std::pair<Tagged, std::int64_t>> {
        if (i == count) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return std::pair{Tagged{name, i}, i + 1};
      },
      std::int64_t{0});
}

}  // namespace

int main() {
  std::vector<Pellam::InputStream<Tagged>> sources = {ticker("a", 30), ticker("b", 20),
                                                      ticker("c", 10)};

  auto started = std::chrono::steady_clock::now();
  Pellam::InputStream<Tagged> merged = Pellam::concurrentMerge(std::move(sources));

  std::map<std::string, std::int64_t> nextExpected;
  bool ordered = true;
  std::int64_t total = 0;
  for (const Tagged& t : merged) {
    ordered = ordered && t.n == nextExpected[t.source];
    nextExpected[t.source] = t.n + 1;
    ++total;
  }
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);

  std::cout << "merged " << total << " elements:";
  for (const auto& [name, count] : nextExpected) std::cout << ' ' << name << '=' << count;
  std::cout << "\neach source kept its order: " << (ordered ? "yes" : "no") << '\n';
  std::cout << "took " << elapsed.count()
            << " ms; one after the other, 60 elements of 1 ms each take 60 ms or more\n";
  return total == 60 && ordered ? 0 : 1;
}
