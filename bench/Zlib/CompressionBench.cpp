// gunzip and gzip against a raw zlib loop over the same 32752-byte chunks
// of the same data, in one run: 256 MiB of random text lines and its gzip
// form. Throughput counts uncompressed bytes. Boost.Iostreams' gzip filters
// are compared as well when the build defines PELLAM_BENCH_BOOST_IOSTREAMS.
#include <pellam/Internal/Primitives.hpp>
#include <pellam/Zlib.hpp>

#include "BenchSupport.hpp"

#include <zlib.h>

#include <stdexcept>
#include <vector>

#ifdef PELLAM_BENCH_BOOST_IOSTREAMS
#include <boost/iostreams/device/array.hpp>
#include <boost/iostreams/filter/gzip.hpp>
#include <boost/iostreams/filtering_stream.hpp>
#endif

namespace {

using namespace ZlibBench;
using Pellam::ByteString;

// Uncompressed size, used as the byte count of every variant, so compression and decompression
// rates are comparable.
constexpr std::size_t kTextSize = 256u << 20;
constexpr std::size_t kChunk = 32752;
constexpr std::size_t kRawOut = 32 * 1024;

// Generated on first call from a fixed seed and then kept, so all variants work on identical data.
const std::string& text() {
  static const std::string t = randomLines(kTextSize, 1);
  return t;
}

// Slices of one buffer: the chunks a handle stream would hand out.
std::vector<ByteString> chunksOf(const ByteString& whole) {
  std::vector<ByteString> chunks;
  // The last slice asks for a full chunk even when fewer bytes remain, counting on slice to stop
  // at the end of the buffer.
  for (std::int64_t at = 0; at < whole.size(); at += static_cast<std::int64_t>(kChunk)) {
    chunks.push_back(whole.slice(at, static_cast<std::int64_t>(kChunk)));
  }
  return chunks;
}

const std::vector<ByteString>& textChunks() {
  static const std::vector<ByteString> c = chunksOf(ByteString(text()));
  return c;
}

// The gzip form, made once with plain zlib at level 6.
const ByteString& gzipped() {
  static const ByteString z = [] {
    z_stream s{};
    // Window bits of 31 make zlib write the gzip format with its largest window. rawDeflate uses
    // the same settings apart from the level.
    deflateInit2(&s, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    // The bound is taken after deflateInit2, so it allows for the chosen settings and the gzip
    // wrapper. That much room lets a single Z_FINISH call compress everything; any result but
    // Z_STREAM_END is an error.
    std::string out(deflateBound(&s, text().size()), '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text().data()));
    s.avail_in = static_cast<uInt>(text().size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    if (deflate(&s, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(s.total_out);
    deflateEnd(&s);
    return ByteString(out);
  }();
  return z;
}

const std::vector<ByteString>& gzipChunks() {
  static const std::vector<ByteString> c = chunksOf(gzipped());
  return c;
}

// ---- decompression ------------------------------------------------------------

void rawInflate(benchmark::State& state) {
  // Allocated outside the timed body and reused, so the passes measure inflating only.
  std::vector<unsigned char> out(kRawOut);
  timed(state, "raw_inflate", static_cast<std::int64_t>(kTextSize), [&] {
    // The qualifier is needed: the benchmark function of the same name hides the shared helper
    // here.
    const std::uint64_t total = ZlibBench::rawInflate(gzipChunks(), out);
    if (total != kTextSize) throw std::runtime_error("raw inflate size");
  });
}

void pellamGunzip(benchmark::State& state) {
  timed(state, "pellam_gunzip", static_cast<std::int64_t>(kTextSize), [&] {
    // Reset for each pass, so the source starts again at the first chunk. The source's lambda
    // holds next and chunks by reference, so both must outlive the streams built on it.
    std::size_t next = 0;
    const auto& chunks = gzipChunks();
    auto source = Pellam::Internal::makeInputStream<ByteString>([&]() -> std::optional<ByteString> {
      if (next == chunks.size()) return std::nullopt;
      return chunks[next++];
    });
    auto in = Pellam::Zlib::gunzip(source);
    std::uint64_t total = 0;
    // An empty optional ends the stream. The sizes must add up to the original text, so a
    // truncated result cannot pass as a fast one.
    while (auto c = in._read()) {
      total += static_cast<std::uint64_t>(c->size());
      benchmark::DoNotOptimize(c->data());
    }
    if (total != kTextSize) throw std::runtime_error("gunzip size");
  });
}

#ifdef PELLAM_BENCH_BOOST_IOSTREAMS
void boostGunzip(benchmark::State& state) {
  namespace io = boost::iostreams;
  std::vector<char> out(kChunk);
  timed(state, "boost_gzip_decompressor", static_cast<std::int64_t>(kTextSize), [&] {
    io::filtering_istream in;
    // Filters go in before the device, which completes the chain. Unlike the other variants, this
    // one reads the gzip data as one array, not in chunks.
    in.push(io::gzip_decompressor());
    in.push(io::array_source(gzipped().data(), static_cast<std::size_t>(gzipped().size())));
    std::uint64_t total = 0;
    // The last read usually comes up short and sets the fail state, yet still delivers bytes;
    // gcount() keeps them counted. The read after that gets 0 bytes and ends the loop.
    while (in.read(out.data(), static_cast<std::streamsize>(out.size())) || in.gcount() > 0) {
      total += static_cast<std::uint64_t>(in.gcount());
      benchmark::DoNotOptimize(out.data());
    }
    if (total != kTextSize) throw std::runtime_error("boost size");
  });
}
#endif

// ---- compression --------------------------------------------------------------

void rawDeflate(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  std::vector<unsigned char> out(kRawOut);
  timed(state, "raw_deflate_" + std::to_string(level), static_cast<std::int64_t>(kTextSize), [&] {
    z_stream s{};
    deflateInit2(&s, level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    std::uint64_t total = 0;
    // Calls deflate until it leaves room in the output, since a full buffer may mean more is
    // pending. If 100 bytes stay free, the call adds 32768 - 100 = 32668 to total and the loop
    // ends.
    auto run = [&](int flush) {
      do {
        s.next_out = out.data();
        s.avail_out = static_cast<uInt>(out.size());
        deflate(&s, flush);
        total += out.size() - s.avail_out;
        benchmark::DoNotOptimize(out.data());
      } while (s.avail_out == 0);
    };
    for (const ByteString& c : textChunks()) {
      s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(c.data()));
      s.avail_in = static_cast<uInt>(c.size());
      run(Z_NO_FLUSH);
    }
    // No input is left at this point; this pushes out what deflate still holds and writes the gzip
    // trailer.
    run(Z_FINISH);
    deflateEnd(&s);
    benchmark::DoNotOptimize(total);
  });
}

void pellamGzip(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  timed(state, "pellam_gzip_" + std::to_string(level), static_cast<std::int64_t>(kTextSize), [&] {
    std::uint64_t total = 0;
    auto sink = Pellam::Internal::makeOutputStream<ByteString>([&](std::optional<ByteString> c) {
      if (c) {
        total += static_cast<std::uint64_t>(c->size());
        benchmark::DoNotOptimize(c->data());
      }
    });
    auto out = Pellam::Zlib::gzip(level, sink);
    for (const ByteString& c : textChunks()) out._write(c);
    // The empty optional marks the end of the stream. It is written inside the timed body so that
    // finishing the gzip data is measured, as Z_FINISH is in rawDeflate.
    out._write(std::nullopt);
    benchmark::DoNotOptimize(total);
  });
}

#ifdef PELLAM_BENCH_BOOST_IOSTREAMS
void boostGzip(benchmark::State& state) {
  namespace io = boost::iostreams;
  const int level = static_cast<int>(state.range(0));
  timed(state, "boost_gzip_compressor_" + std::to_string(level),
        static_cast<std::int64_t>(kTextSize), [&] {
          struct CountingSink {
            using char_type = char;
            using category = io::sink_tag;
            // A pointer, because the chain stores its own copy of the sink; a plain counter would
            // be updated in that copy and lost.
            std::uint64_t* total;
            std::streamsize write(const char*, std::streamsize n) {
              *total += static_cast<std::uint64_t>(n);
              return n;
            }
          };
          std::uint64_t total = 0;
          io::filtering_ostream out;
          out.push(io::gzip_compressor(io::gzip_params(level)));
          out.push(CountingSink{&total});
          for (const ByteString& c : textChunks()) out.write(c.data(), c.size());
          // Closes the chain, which makes the compressor write its remaining data and trailer to
          // the sink. It has to come before total is used.
          out.reset();
          benchmark::DoNotOptimize(total);
        });
}
#endif

// Builds the lazily made inputs before timing starts. Without it, the first pass to touch them
// would also be timed generating and compressing 256 MiB.
void prepare(const benchmark::State&) {
  gzipped();
  gzipChunks();
  textChunks();
}

// One timed pass per repetition: each pass is seconds long.
void configure(benchmark::internal::Benchmark* b) {
  // Manual time makes the library use the seconds that timed() reports. Each repetition also
  // records its time in the summary, which keeps the shortest of the three.
  b->Setup(prepare)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
}

// Runs during static initialisation, so everything is registered before main starts. The names
// given to compare() must match those passed to timed(), not the registered ones; a pair with an
// unknown name is left out of the printed ratios.
const bool registered = [] {
  configure(benchmark::RegisterBenchmark("gunzip/raw_zlib_inflate", rawInflate));
  configure(benchmark::RegisterBenchmark("gunzip/pellam", pellamGunzip));
  Summary::get().compare("pellam_gunzip", "raw_inflate");
#ifdef PELLAM_BENCH_BOOST_IOSTREAMS
  configure(benchmark::RegisterBenchmark("gunzip/boost_iostreams", boostGunzip));
  Summary::get().compare("pellam_gunzip", "boost_gzip_decompressor");
#endif
  for (int level : {1, 6}) {
    configure(benchmark::RegisterBenchmark("gzip/raw_zlib_deflate", rawDeflate)->Arg(level));
    configure(benchmark::RegisterBenchmark("gzip/pellam", pellamGzip)->Arg(level));
    // Ratios are formed per level, so pellam_gzip_6 is held against raw_deflate_6 and never
    // against level 1.
    Summary::get().compare("pellam_gzip_" + std::to_string(level),
                           "raw_deflate_" + std::to_string(level));
#ifdef PELLAM_BENCH_BOOST_IOSTREAMS
    configure(benchmark::RegisterBenchmark("gzip/boost_iostreams", boostGzip)->Arg(level));
    Summary::get().compare("pellam_gzip_" + std::to_string(level),
                           "boost_gzip_compressor_" + std::to_string(level));
#endif
  }
  return true;
}();

}  // namespace
