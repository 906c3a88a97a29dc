// builderStream rendering 10 million small builders (a decimal integer and a
// separator) into a sink that discards the chunks, against a hand-written
// std::to_chars loop into a 32 KiB buffer (the limit) and against
// std::ostringstream.
#include <pellam/Builder.hpp>
#include <pellam/Internal/Primitives.hpp>

#include "BenchSupport.hpp"

#include <charconv>
#include <sstream>
#include <string>

namespace {

using namespace ZlibBench;
using Pellam::Builder;
using Pellam::ByteString;

constexpr std::int64_t kCount = 10'000'000;

// Bytes of "0\n1\n...": for the byte counters.
std::int64_t renderedSize() {
  std::int64_t n = 0;
  for (std::int64_t i = 0; i < kCount; ++i)
    n += static_cast<std::int64_t>(std::to_string(i).size()) + 1;
  return n;
}
const std::int64_t kBytes = renderedSize();

// Where the hand loop's full buffers go; not inlined, as a real sink would not be.
[[gnu::noinline]] void discard(const char* data, std::size_t n, std::uint64_t& total) {
  benchmark::DoNotOptimize(data);
  total += n;
}

void handLoop(benchmark::State& state) {
  timed(state, "to_chars_loop", kBytes, [] {
    char buf[32 * 1024];
    char* const end = buf + sizeof buf;
    char* p = buf;
    std::uint64_t total = 0;
    for (std::int64_t i = 0; i < kCount; ++i) {
      if (end - p < 21) {
        discard(buf, static_cast<std::size_t>(p - buf), total);
        p = buf;
      }
      p = std::to_chars(p, end, i).ptr;
      *p++ = '\n';
    }
    discard(buf, static_cast<std::size_t>(p - buf), total);
    if (total != static_cast<std::uint64_t>(kBytes)) std::abort();
  });
}

void pellamBuilderStream(benchmark::State& state) {
  timed(state, "builder_stream", kBytes, [] {
    std::uint64_t total = 0;
    auto sink = Pellam::Internal::makeOutputStream<ByteString>([&](std::optional<ByteString> c) {
      if (c) discard(c->data(), static_cast<std::size_t>(c->size()), total);
    });
    auto out = Pellam::BuilderStreams::builderStream(sink);
    for (std::int64_t i = 0; i < kCount; ++i) {
      out._write(Builder::decimal(i) + Builder::character('\n'));
    }
    out._write(std::nullopt);
    if (total != static_cast<std::uint64_t>(kBytes)) std::abort();
  });
}

void ostringstreamLoop(benchmark::State& state) {
  timed(state, "ostringstream", kBytes, [] {
    std::ostringstream os;
    for (std::int64_t i = 0; i < kCount; ++i) os << i << '\n';
    std::uint64_t total = 0;
    const std::string s = os.str();
    discard(s.data(), s.size(), total);
    if (total != static_cast<std::uint64_t>(kBytes)) std::abort();
  });
}

void configure(benchmark::internal::Benchmark* b) {
  b->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
}

// The variants take turns, round after round, so that a slow spell of this
// shared machine hits all of them alike; the summary keeps each one's best.
constexpr int kRounds = 5;

const bool registered = [] {
  for (int round = 1; round <= kRounds; ++round) {
    const std::string suffix = "/round:" + std::to_string(round);
    configure(benchmark::RegisterBenchmark(("builder/to_chars_loop" + suffix).c_str(), handLoop));
    configure(benchmark::RegisterBenchmark(("builder/builder_stream" + suffix).c_str(),
                                           pellamBuilderStream));
    configure(benchmark::RegisterBenchmark(("builder/ostringstream" + suffix).c_str(),
                                           ostringstreamLoop));
  }
  Summary::get().compare("builder_stream", "to_chars_loop");
  Summary::get().compare("builder_stream", "ostringstream");
  return true;
}();

}  // namespace
