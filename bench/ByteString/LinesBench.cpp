// lines to the end of the stream against a memchr loop that makes one
// (pointer, length) slice per line with carry-over across chunks (the limit
// for this design), and against std::getline over a std::istringstream (what
// a C++ user writes). Every variant hands each line to the same sink. And
// gunzip followed by lines against gunzip alone.
#include "AllocationCounter.hpp"
#include "BenchData.hpp"

#include <pellam/ByteString/Split.hpp>
#include <pellam/List/List.hpp>
#include <pellam/Zlib/Compression.hpp>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

namespace ByteStringBench {
namespace {

// The sink of every variant: reads the line's first byte.
struct Lines {
  std::int64_t count = 0;
  std::int64_t firstBytes = 0;
};
[[gnu::noinline]] void sink(Lines& lines, const char* p, std::size_t n) {
  ++lines.count;
  if (n) lines.firstBytes += static_cast<unsigned char>(p[0]);
}

std::int64_t referenceLines() {
  static const std::int64_t n = [] {
    std::int64_t count = 1;  // the piece after the last line feed
    for (char c : input().text) count += c == '\n';
    return count;
  }();
  return n;
}

void checkCount(benchmark::State& state, const Lines& lines) {
  if (lines.count != referenceLines()) state.SkipWithError("wrong line count");
}

Lines pellamLines() {
  Lines lines;
  auto split = Pellam::ByteStreams::lines(Pellam::List::fromList(input().chunks));
  while (std::optional<Pellam::ByteString> line = split._read()) {
    sink(lines, line->data(), static_cast<std::size_t>(line->size()));
  }
  return lines;
}

// The memchr loop that slices the chunks it is given. With kByteStrings,
// one ByteString slice is made and dropped per line: the floor for any
// splitter that hands out reference-counted slices (one reference taken and
// one dropped per line).
template <bool kByteStrings>
Lines memchrSliceLines() {
  Lines lines;
  std::string carry;
  for (const Pellam::ByteString& chunk : input().chunks) {
    const char* p = chunk.data();
    const char* end = p + chunk.size();
    while (p < end) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p));
      if (!nl) {
        carry.append(p, end);
        break;
      }
      if (!carry.empty()) {
        carry.append(p, nl);
        sink(lines, carry.data(), carry.size());
        carry.clear();
      } else if constexpr (kByteStrings) {
        const Pellam::ByteString line = chunk.slice(p - chunk.data(), nl - p);
        benchmark::DoNotOptimize(line);
        sink(lines, line.data(), static_cast<std::size_t>(line.size()));
      } else {
        sink(lines, p, static_cast<std::size_t>(nl - p));
      }
      p = nl + 1;
    }
  }
  sink(lines, carry.data(), carry.size());
  return lines;
}

Lines memchrLines() { return memchrSliceLines<false>(); }
Lines memchrByteStringLines() { return memchrSliceLines<true>(); }

// libstdc++ counts references without atomic instructions while a process
// has never started a thread, which this one does not. PELLAM_BENCH_THREADED=1
// starts (and joins) one first, for the figures of a threaded program.
const bool threaded = [] {
  const char* s = std::getenv("PELLAM_BENCH_THREADED");
  if (!s || std::string(s) != "1") return false;
  std::thread([] {}).join();
  return true;
}();

void BM_Lines_Pellam(benchmark::State& state) {
  Lines lines;
  std::int64_t allocs = 0;
  timePasses(state, "lines/pellam", [&] {
    const std::int64_t before = allocations.load();
    lines = pellamLines();
    allocs = allocations.load() - before;
  });
  checkCount(state, lines);
  state.counters["allocs/line"] = static_cast<double>(allocs) / static_cast<double>(lines.count);
  compare("lines/pellam", "lines/memchr-slices");
  compare("lines/pellam", "lines/std::getline");
}

void BM_Lines_MemchrSlices(benchmark::State& state) {
  Lines lines;
  timePasses(state, "lines/memchr-slices", [&] { lines = memchrLines(); });
  checkCount(state, lines);
}

void BM_Lines_Getline(benchmark::State& state) {
  Lines lines;
  std::istringstream stream(input().text);
  std::string line;
  timePasses(state, "lines/std::getline", [&] {
    lines = Lines{};
    stream.clear();
    stream.seekg(0);
    while (std::getline(stream, line)) sink(lines, line.data(), line.size());
    // getline gives no piece after a final line feed; lines does. Count it alike.
    if (!input().text.empty() && input().text.back() == '\n') sink(lines, "", 0);
  });
  // std::getline stops without a final piece when the text does not end in
  // a line feed, and so does the count above: both see every line.
  if (lines.count != referenceLines()) state.SkipWithError("wrong line count");
}

// gunzip alone, and gunzip then lines, over the input compressed once at
// level 1 (in memory, so that only the decompressor and the splitter count).
const std::vector<Pellam::ByteString>& gzipped() {
  static const std::vector<Pellam::ByteString> chunks = [] {
    auto out = std::make_shared<std::vector<Pellam::ByteString>>();
    auto sink = Pellam::Zlib::gzip(
        Pellam::CompressionLevel{1},
        Pellam::OutputStream<Pellam::ByteString>([out](std::optional<Pellam::ByteString> c) {
          if (c && !c->empty()) out->push_back(std::move(*c));
        }));
    for (const Pellam::ByteString& chunk : input().chunks) sink._write(chunk);
    sink._write(std::nullopt);
    return *out;
  }();
  return chunks;
}

std::int64_t gunzipBytes() {
  std::int64_t bytes = 0;
  auto in = Pellam::Zlib::gunzip(Pellam::List::fromList(gzipped()));
  while (std::optional<Pellam::ByteString> chunk = in._read()) bytes += chunk->size();
  return bytes;
}

Lines gunzipLines() {
  Lines lines;
  auto split = Pellam::ByteStreams::lines(Pellam::Zlib::gunzip(Pellam::List::fromList(gzipped())));
  while (std::optional<Pellam::ByteString> line = split._read()) {
    sink(lines, line->data(), static_cast<std::size_t>(line->size()));
  }
  return lines;
}

void BM_Gunzip_Alone(benchmark::State& state) {
  gzipped();
  std::int64_t bytes = 0;
  timePasses(state, "gunzip", [&] { bytes = gunzipBytes(); });
  if (bytes != kInputBytes) state.SkipWithError("wrong size");
}

void BM_Gunzip_Lines(benchmark::State& state) {
  gzipped();
  Lines lines;
  timePasses(state, "gunzip+lines", [&] { lines = gunzipLines(); });
  checkCount(state, lines);
  compare("gunzip+lines", "gunzip");
}

// The same comparisons with the subject and its baseline run back to back
// in every round (see timeAlternating): on a shared machine the medians of
// these ratios are the figures to quote.
void BM_Lines_Alternating(benchmark::State& state) {
  Lines pellam, memchr;
  Lines slices;
  timeAlternating(state,
                  {{"lines/pellam", [&] { pellam = pellamLines(); }},
                   {"lines/memchr-slices", [&] { memchr = memchrLines(); }},
                   {"lines/memchr+ByteString-slices", [&] { slices = memchrByteStringLines(); }}});
  checkCount(state, pellam);
  checkCount(state, memchr);
  checkCount(state, slices);
  state.counters["threaded"] = threaded;
}

void BM_Gunzip_Alternating(benchmark::State& state) {
  gzipped();
  Lines lines;
  std::int64_t bytes = 0;
  timeAlternating(state, {{"gunzip+lines", [&] { lines = gunzipLines(); }},
                          {"gunzip", [&] { bytes = gunzipBytes(); }}});
  checkCount(state, lines);
  if (bytes != kInputBytes) state.SkipWithError("wrong size");
}

// The same two comparisons in a process that has a second thread, idle, as
// every program has once it has used a merge, a channel, a parallel
// compressor or a worker of its own; registered last, because a process
// never becomes single-threaded again. The summary also gives each threaded
// figure against the same pass before the thread started.
void startIdleThread() {
  static const bool started = [] {
    std::thread([] {
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }).detach();
    return true;
  }();
  (void)started;
}

void BM_Lines_AlternatingThreaded(benchmark::State& state) {
  startIdleThread();
  Lines pellam, memchr;
  timeAlternating(state, {{"lines/pellam, threaded", [&] { pellam = pellamLines(); }},
                          {"lines/memchr-slices, threaded", [&] { memchr = memchrLines(); }}});
  checkCount(state, pellam);
  checkCount(state, memchr);
  compare("lines/pellam, threaded", "lines/pellam");
}

void BM_Gunzip_AlternatingThreaded(benchmark::State& state) {
  startIdleThread();
  gzipped();
  Lines lines;
  std::int64_t bytes = 0;
  timeAlternating(state, {{"gunzip+lines, threaded", [&] { lines = gunzipLines(); }},
                          {"gunzip, threaded", [&] { bytes = gunzipBytes(); }}});
  checkCount(state, lines);
  if (bytes != kInputBytes) state.SkipWithError("wrong size");
  compare("gunzip+lines, threaded", "gunzip+lines");
}

BENCHMARK(BM_Lines_Alternating)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_Gunzip_Alternating)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_Gunzip_Alone)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Gunzip_Lines)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Lines_Pellam)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Lines_MemchrSlices)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Lines_Getline)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Lines_AlternatingThreaded)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_Gunzip_AlternatingThreaded)->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace
}  // namespace ByteStringBench
