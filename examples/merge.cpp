// concurrentMerge: several sources read at once, each in a thread of its
// own, merged into one stream. Elements of different sources interleave in
// whatever order the threads deliver them; each source keeps its own order.
#include <chrono>
#include <cstdint>
#include <iostream>
#include <map>
#include <pellam/Combinators.hpp>
#include <pellam/Concurrent.hpp>
#include <pellam/Handle.hpp>
#include <pellam/IOStream.hpp>
#include <pellam/Internal.hpp>
#include <pellam/Program.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// The module headers declare their operations in module namespaces; only
// pellam.hpp (much slower to compile) lifts them all into Pellam.
using namespace Pellam::Combinators;
using namespace Pellam::Concurrent;
using namespace Pellam::HandleStreams;
using namespace Pellam::Internal;

namespace {

struct Tagged {
  std::string source;
  std::int64_t n = 0;
};

// A slow source: `count` numbered elements, one every millisecond.
Pellam::InputStream<Tagged> ticker(std::string name, std::int64_t count) {
  return unfoldM(
      [name = std::move(name),
       count](std::int64_t i) -> std::optional<std::pair<Tagged, std::int64_t>> {
        if (i == count) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return std::pair{Tagged{name, i}, i + 1};
      },
      std::int64_t{0});
}

}  // namespace

int main(int argc, char** argv) {
  return Pellam::Program::runMain(argc, argv, [&] {
    Pellam::OutputStreamWriter out(stdOut());
    out.exceptions(std::ios::badbit);  // a failed write throws, for runMain to report
    std::vector<Pellam::InputStream<Tagged>> sources = {ticker("a", 30), ticker("b", 20),
                                                        ticker("c", 10)};

    auto started = std::chrono::steady_clock::now();
    Pellam::InputStream<Tagged> merged = concurrentMerge(std::move(sources));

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

    out << "merged " << total << " elements:";
    for (const auto& [name, count] : nextExpected) out << ' ' << name << '=' << count;
    out << "\neach source kept its order: " << (ordered ? "yes" : "no") << '\n';
    out << "took " << elapsed.count()
        << " ms; one after the other, 60 elements of 1 ms each take 60 ms or more\n";
    out.flush();
    return total == 60 && ordered ? 0 : 1;
  });
}
