// Realistic text (Debian changelogs from /usr/share/doc, decompressed and
// repeated to 64 MiB; random lines where there are none): gunzip on each
// inflate backend against a raw zlib inflate loop, and parallel gzip at 1, 4
// and all usable cores against the single-stream compressor, at levels 1, 6
// and 9. Inputs are 32752-byte slices, as a file handle gives them.
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <pellam/Internal/Primitives.hpp>
#include <pellam/Program/UsableCores.hpp>
#include <pellam/Zlib.hpp>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "BenchSupport.hpp"

namespace {

using namespace ZlibBench;
using Pellam::ByteString;

// 67108864 bytes fit the 32-bit uInt counts that zlib takes, so the whole text can go through one
// deflate call in gzipChunks.
constexpr std::size_t kTextSize = 64u << 20;
constexpr std::int64_t kChunk = 32752;

std::string readAll(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Inflates one gzip file (all members); empty if it is not gzip.
std::string inflateFile(const std::string& z) {
  z_stream s{};
  // 31 is the largest window (15) plus 16, which makes zlib accept a gzip wrapper only; other
  // input fails at the first inflate call and leaves the result empty.
  inflateInit2(&s, 31);
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(z.data()));
  s.avail_in = static_cast<uInt>(z.size());
  std::string out;
  char buffer[65536];
  for (;;) {
    s.next_out = reinterpret_cast<Bytef*>(buffer);
    s.avail_out = sizeof buffer;
    const int rc = inflate(&s, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - s.avail_out);
    // Members can follow each other back to back. The reset leaves next_in and avail_in alone, so
    // decoding goes on at the byte after the finished member.
    if (rc == Z_STREAM_END && s.avail_in > 0) {
      inflateReset(&s);
      continue;
    }
    // Ends on the last member's Z_STREAM_END, on corrupt data, and on a truncated file, where
    // inflate can make no more progress and returns Z_BUF_ERROR. Whatever was decoded before that
    // is kept.
    if (rc != Z_OK) break;
  }
  inflateEnd(&s);
  return out;
}

const std::string& text() {
  static const std::string t = [] {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    // With the error code, a missing directory gives an empty range instead of an exception, and
    // the fallback below takes over.
    for (const auto& e : std::filesystem::recursive_directory_iterator("/usr/share/doc", ec)) {
      const std::string name = e.path().filename().string();
      if (name.rfind("changelog", 0) == 0 && e.path().extension() == ".gz" && e.is_regular_file()) {
        files.push_back(e.path());
      }
    }
    // Directory order is unspecified; sorting gives the same text on each run over the same files.
    std::sort(files.begin(), files.end());
    std::string all;
    for (const auto& f : files) all += inflateFile(readAll(f));
    // Also guards against an empty `all`, with which the loop below would append nothing and never
    // end.
    if (all.size() < (1u << 20)) all = randomLines(kTextSize, 3);
    std::string t;
    // Whole copies are appended and the last one is cut to fit: 40 MiB of changelogs give 40 + 24
    // MiB. The size must be exactly kTextSize, because the decompression benchmarks compare their
    // totals with it.
    t.reserve(kTextSize);
    while (t.size() < kTextSize) t.append(all, 0, std::min(all.size(), kTextSize - t.size()));
    return t;
  }();
  return t;
}

std::vector<ByteString> slices(const ByteString& whole) {
  std::vector<ByteString> chunks;
  // The 64 MiB text gives 2049 full slices and a last one of 16 bytes, where the loop asks for
  // more than is left and relies on slice stopping at the end.
  for (std::int64_t at = 0; at < whole.size(); at += kChunk)
    chunks.push_back(whole.slice(at, kChunk));
  return chunks;
}

const std::vector<ByteString>& textChunks() {
  static const std::vector<ByteString> c = slices(ByteString(text()));
  return c;
}

const std::vector<ByteString>& gzipChunks() {
  static const std::vector<ByteString> c = [] {
    z_stream s{};
    deflateInit2(&s, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    // Room for the worst case, so that a single Z_FINISH call can complete the stream.
    std::string out(deflateBound(&s, text().size()), '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text().data()));
    s.avail_in = static_cast<uInt>(text().size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    if (deflate(&s, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
    // Cuts the unused tail, which would otherwise follow the gzip member as zero bytes.
    out.resize(s.total_out);
    deflateEnd(&s);
    return slices(ByteString(out));
  }();
  return c;
}

void rawInflate(benchmark::State& state) {
  std::vector<unsigned char> out(32 * 1024);
  timed(state, "text_raw_inflate", static_cast<std::int64_t>(kTextSize), [&] {
    // Qualified, because the plain name would find the enclosing function. prepare has already
    // built the slices, so gzipChunks() only returns them here.
    const std::uint64_t total = ZlibBench::rawInflate(gzipChunks(), out);
    if (total != kTextSize) throw std::runtime_error("raw inflate size");
  });
}

void gunzipOn(benchmark::State& state, Pellam::Zlib::InflateBackend backend,
              const std::string& name) {
  timed(state, name, static_cast<std::int64_t>(kTextSize), [&] {
    // Local to the body, so each run starts again at the first slice.
    std::size_t next = 0;
    const auto& chunks = gzipChunks();
    auto source = Pellam::Internal::makeInputStream<ByteString>([&]() -> std::optional<ByteString> {
      if (next == chunks.size()) return std::nullopt;
      return chunks[next++];
    });
    auto in = Pellam::Zlib::gunzip(source, backend);
    std::uint64_t total = 0;
    while (auto c = in._read()) {
      total += static_cast<std::uint64_t>(c->size());
      benchmark::DoNotOptimize(c->data());
    }
    if (total != kTextSize) throw std::runtime_error("gunzip size");
  });
}

// threads 0: the single-stream compressor.
void gzipWith(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  const std::string name = "text_gzip_" + std::to_string(level) +
                           (threads == 0 ? std::string("_single") : "_p" + std::to_string(threads));
  std::uint64_t total = 0;
  timed(state, name, static_cast<std::int64_t>(kTextSize), [&] {
    // Cleared per run, so that the ratio below describes one pass and not the sum of several.
    total = 0;
    auto sink = Pellam::Internal::makeOutputStream<ByteString>([&](std::optional<ByteString> c) {
      if (c) total += static_cast<std::uint64_t>(c->size());
    });
    auto out = threads == 0 ? Pellam::Zlib::gzip(level, sink)
                            : Pellam::Zlib::gzipParallel(level, threads, sink);
    for (const ByteString& c : textChunks()) out._write(c);
    // The end of stream makes the compressor write what it still holds, so it belongs to the
    // measured work and must come before `total` is read.
    out._write(std::nullopt);
  });
  // Compressed size over original size: 16 MiB from 64 MiB gives 0.25, and smaller is better.
  state.counters["ratio"] = static_cast<double>(total) / static_cast<double>(kTextSize);
}

void prepare(const benchmark::State&) {
  textChunks();
  gzipChunks();
}

void configure(benchmark::internal::Benchmark* b) {
  b->Setup(prepare)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
}

const bool registered = [] {
  using Pellam::Zlib::InflateBackend;
  configure(benchmark::RegisterBenchmark("text_gunzip/raw_zlib_inflate", rawInflate));
  configure(benchmark::RegisterBenchmark("text_gunzip/pellam_zlib", [](benchmark::State& s) {
    gunzipOn(s, InflateBackend::zlib, "text_gunzip_zlib");
  }));
  Summary::get().compare("text_gunzip_zlib", "text_raw_inflate");
  if (Pellam::Zlib::inflateBackendAvailable(InflateBackend::isal)) {
    configure(benchmark::RegisterBenchmark("text_gunzip/pellam_isal", [](benchmark::State& s) {
      gunzipOn(s, InflateBackend::isal, "text_gunzip_isal");
    }));
    Summary::get().compare("text_gunzip_isal", "text_raw_inflate");
  }
  const int cores = Pellam::Program::usableCores();
  for (int level : {1, 6, 9}) {
    const std::string single = "text_gzip_" + std::to_string(level) + "_single";
    configure(benchmark::RegisterBenchmark("text_gzip/single", gzipWith)->Args({level, 0}));
    std::vector<int> counts = {1, 4, cores};
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    for (int threads : counts) {
      configure(
          benchmark::RegisterBenchmark("text_gzip/parallel", gzipWith)->Args({level, threads}));
      Summary::get().compare("text_gzip_" + std::to_string(level) + "_p" + std::to_string(threads),
                             single);
    }
  }
  return true;
}();

}  // namespace
