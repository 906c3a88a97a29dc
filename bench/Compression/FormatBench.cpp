// Each compressor and decompressor of the zstd, xz, bzip2 and lz4 streams
// against its library's own streaming loop over the same 32752-byte chunks
// of the same data, with a 64 KiB output buffer (the streams' chunk size),
// in one run; the ratios are printed at the end. Throughput counts
// uncompressed bytes. The data are random text lines: 64 MiB for zstd and
// lz4, 8 MiB for the slower xz and bzip2.
#include <pellam/Compression.hpp>
#include <pellam/Internal/Primitives.hpp>

#include "Zlib/BenchSupport.hpp"

#include <bzlib.h>
#include <lz4frame.h>
#include <lzma.h>
#include <zstd.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <vector>

namespace {

using namespace ZlibBench;
using Pellam::ByteString;
using Pellam::CompressionFormat;

// Used for both directions: chunksOf cuts the plain input and the packed input to this size, and
// the lz4 branch of rawCompress also sizes its output buffer from it.
constexpr std::size_t kChunk = 32752;
constexpr std::size_t kOut = 64 * 1024;

// One row of the benchmark matrix. The level is on the scale of the format's own library, so
// levels are not comparable between rows. The size counts uncompressed bytes and doubles as the
// length that run expects from every decoder.
struct Case {
  CompressionFormat format;
  int level;
  std::size_t size;
};
const Case kCases[] = {{CompressionFormat::Zstd, 3, 64u << 20},
                       {CompressionFormat::Xz, 1, 8u << 20},
                       {CompressionFormat::Bzip2, 9, 8u << 20},
                       {CompressionFormat::Lz4, 1, 64u << 20}};

// Cuts the buffer into kChunk slices; the last slice asks for a full kChunk even when less is
// left, so this relies on slice shortening it. 64 MiB gives 2049 full chunks and one of 16 bytes;
// 8 MiB gives 256 full chunks and one of 4096 bytes.
std::vector<ByteString> chunksOf(const ByteString& whole) {
  std::vector<ByteString> chunks;
  for (std::int64_t at = 0; at < whole.size(); at += static_cast<std::int64_t>(kChunk)) {
    chunks.push_back(whole.slice(at, static_cast<std::int64_t>(kChunk)));
  }
  return chunks;
}

// The input of one format in both directions: plain feeds the compressors, packed feeds the
// decompressors.
struct Data {
  std::vector<ByteString> plain;
  std::vector<ByteString> packed;
};

// Counts the compressed bytes instead of storing them, as the raw loops do, so that neither side
// pays for collecting output.
std::uint64_t pellamCompress(const Case& c, const std::vector<ByteString>& chunks) {
  std::uint64_t total = 0;
  auto sink = Pellam::Internal::makeOutputStream<ByteString>([&](std::optional<ByteString> v) {
    if (v) total += static_cast<std::uint64_t>(v->size());
  });
  auto out = Pellam::Compression::compressor(c.format, c.level, sink);
  for (const ByteString& ch : chunks) out._write(ch);
  // The nullopt ends the stream. A compressor may hold data back until then, so the total is
  // complete only after this write.
  out._write(std::nullopt);
  return total;
}

// The source hands out the chunks by index and keeps answering nullopt once they run out. It
// refers to locals of this call, so it must not outlive it.
std::uint64_t pellamDecompress(const Case& c, const std::vector<ByteString>& chunks) {
  std::size_t next = 0;
  auto source = Pellam::Internal::makeInputStream<ByteString>([&]() -> std::optional<ByteString> {
    if (next == chunks.size()) return std::nullopt;
    return chunks[next++];
  });
  auto in = Pellam::Compression::decompressor(c.format, source);
  std::uint64_t total = 0;
  while (auto v = in._read()) total += static_cast<std::uint64_t>(v->size());
  return total;
}

// ---- the libraries' own loops ---------------------------------------------------

std::uint64_t rawCompress(const Case& c, const std::vector<ByteString>& chunks) {
  // Overwritten on every round; only the number of bytes produced is kept.
  std::vector<char> out(kOut);
  std::uint64_t total = 0;
  switch (c.format) {
    case CompressionFormat::Zstd: {
      ZSTD_CCtx* z = ZSTD_createCCtx();
      ZSTD_CCtx_setParameter(z, ZSTD_c_compressionLevel, c.level);
      // The library leaves the content checksum off by default, so setting it adds the hashing of
      // all input to the measured work.
      ZSTD_CCtx_setParameter(z, ZSTD_c_checksumFlag, 1);
      // Feeds one chunk, or no input at all when ch is null, which is how the closing call is made
      // after the last chunk.
      auto run = [&](const ByteString* ch, ZSTD_EndDirective d) {
        ZSTD_inBuffer in{ch ? ch->data() : nullptr, ch ? static_cast<std::size_t>(ch->size()) : 0,
                         0};
        for (;;) {
          ZSTD_outBuffer o{out.data(), out.size(), 0};
          const std::size_t left = ZSTD_compressStream2(z, &o, &in, d);
          total += o.pos;
          // While continuing, a full output buffer may mean that more is waiting, so the round
          // ends only with the input used up and room left over. When ending, the return value is
          // what remains to be flushed: 100 KiB of pending output takes one round of 65536 bytes
          // and one of 36864, after which left is 0.
          if (d == ZSTD_e_continue ? in.pos == in.size && o.pos < o.size : left == 0) break;
        }
      };
      for (const ByteString& ch : chunks) run(&ch, ZSTD_e_continue);
      run(nullptr, ZSTD_e_end);
      ZSTD_freeCCtx(z);
      break;
    }
    case CompressionFormat::Xz: {
      lzma_stream s = LZMA_STREAM_INIT;
      if (lzma_easy_encoder(&s, static_cast<std::uint32_t>(c.level), LZMA_CHECK_CRC64) != LZMA_OK) {
        throw std::runtime_error("lzma_easy_encoder");
      }
      auto run = [&](const ByteString* ch, lzma_action a) {
        s.next_in = ch ? reinterpret_cast<const std::uint8_t*>(ch->data()) : nullptr;
        s.avail_in = ch ? static_cast<std::size_t>(ch->size()) : 0;
        for (;;) {
          s.next_out = reinterpret_cast<std::uint8_t*>(out.data());
          s.avail_out = out.size();
          const lzma_ret rc = lzma_code(&s, a);
          total += out.size() - s.avail_out;
          // LZMA_RUN never reports the end of the stream, so it stops once the input is consumed
          // and the output has room. LZMA_FINISH must go on until LZMA_STREAM_END, or the tail of
          // the stream would not be counted.
          if (rc == LZMA_STREAM_END || (a == LZMA_RUN && s.avail_in == 0 && s.avail_out != 0))
            break;
        }
      };
      for (const ByteString& ch : chunks) run(&ch, LZMA_RUN);
      run(nullptr, LZMA_FINISH);
      lzma_end(&s);
      break;
    }
    case CompressionFormat::Bzip2: {
      bz_stream s{};
      // The level is the block size in units of 100,000 bytes. At level 9 a block takes about 27
      // chunks, so most BZ_RUN calls produce nothing and the work comes in bursts.
      BZ2_bzCompressInit(&s, c.level, 0, 0);
      auto run = [&](const ByteString* ch, int a) {
        // The library declares next_in as a non-const pointer but only reads through it.
        s.next_in = ch ? const_cast<char*>(ch->data()) : nullptr;
        s.avail_in = ch ? static_cast<unsigned>(ch->size()) : 0;
        for (;;) {
          s.next_out = out.data();
          s.avail_out = static_cast<unsigned>(out.size());
          const int rc = BZ2_bzCompress(&s, a);
          total += out.size() - s.avail_out;
          if (rc == BZ_STREAM_END || (a == BZ_RUN && s.avail_in == 0 && s.avail_out != 0)) break;
        }
      };
      for (const ByteString& ch : chunks) run(&ch, BZ_RUN);
      run(nullptr, BZ_FINISH);
      BZ2_bzCompressEnd(&s);
      break;
    }
    case CompressionFormat::Lz4: {
      LZ4F_cctx* z = nullptr;
      LZ4F_createCompressionContext(&z, LZ4F_VERSION);
      LZ4F_preferences_t prefs{};
      prefs.compressionLevel = c.level;
      prefs.frameInfo.blockSizeID = LZ4F_max4MB;
      prefs.frameInfo.blockMode = LZ4F_blockIndependent;
      prefs.frameInfo.contentChecksumFlag = LZ4F_contentChecksumEnabled;
      // LZ4F_compressUpdate cannot stop halfway when space runs out, so the buffer has to hold the
      // worst case of a call, including input buffered earlier. With 4 MiB blocks that is more
      // than 4 MiB. No inner loop is needed in return.
      std::vector<char> bound(LZ4F_compressBound(kChunk, &prefs) + LZ4F_HEADER_SIZE_MAX);
      total += LZ4F_compressBegin(z, bound.data(), bound.size(), &prefs);
      for (const ByteString& ch : chunks) {
        // Returns 0 while the library is still filling a block; a 4 MiB block needs a little over
        // 128 chunks.
        total += LZ4F_compressUpdate(z, bound.data(), bound.size(), ch.data(),
                                     static_cast<std::size_t>(ch.size()), nullptr);
      }
      // Flushes the partly filled block, then writes the end mark and the content checksum, so it
      // must come after the last update.
      total += LZ4F_compressEnd(z, bound.data(), bound.size(), nullptr);
      LZ4F_freeCompressionContext(z);
      break;
    }
    default:
      break;
  }
  return total;
}

// Mirrors rawCompress without a closing call, because the compressed data carry their own end. The
// returned total is the decoded size, which run checks.
std::uint64_t rawDecompress(const Case& c, const std::vector<ByteString>& chunks) {
  std::vector<char> out(kOut);
  std::uint64_t total = 0;
  switch (c.format) {
    case CompressionFormat::Zstd: {
      ZSTD_DCtx* z = ZSTD_createDCtx();
      for (const ByteString& ch : chunks) {
        ZSTD_inBuffer in{ch.data(), static_cast<std::size_t>(ch.size()), 0};
        for (;;) {
          ZSTD_outBuffer o{out.data(), out.size(), 0};
          ZSTD_decompressStream(z, &o, &in);
          total += o.pos;
          // Having consumed the chunk is not enough: decoded bytes may still wait inside the
          // context when the output came back full, so another round fetches them before the next
          // chunk.
          if (in.pos == in.size && o.pos < o.size) break;
        }
      }
      ZSTD_freeDCtx(z);
      break;
    }
    case CompressionFormat::Xz: {
      lzma_stream s = LZMA_STREAM_INIT;
      // UINT64_MAX lifts the decoder's memory limit.
      if (lzma_stream_decoder(&s, UINT64_MAX, 0) != LZMA_OK)
        throw std::runtime_error("lzma_stream_decoder");
      for (const ByteString& ch : chunks) {
        s.next_in = reinterpret_cast<const std::uint8_t*>(ch.data());
        s.avail_in = static_cast<std::size_t>(ch.size());
        for (;;) {
          s.next_out = reinterpret_cast<std::uint8_t*>(out.data());
          s.avail_out = out.size();
          const lzma_ret rc = lzma_code(&s, LZMA_RUN);
          total += out.size() - s.avail_out;
          // Leaves only the inner loop; the outer one goes on to the next chunk, if there is one.
          if (rc == LZMA_STREAM_END || (s.avail_in == 0 && s.avail_out != 0)) break;
        }
      }
      lzma_end(&s);
      break;
    }
    case CompressionFormat::Bzip2: {
      bz_stream s{};
      BZ2_bzDecompressInit(&s, 0, 0);
      for (const ByteString& ch : chunks) {
        s.next_in = const_cast<char*>(ch.data());
        s.avail_in = static_cast<unsigned>(ch.size());
        for (;;) {
          s.next_out = out.data();
          s.avail_out = static_cast<unsigned>(out.size());
          const int rc = BZ2_bzDecompress(&s);
          total += out.size() - s.avail_out;
          if (rc == BZ_STREAM_END || (s.avail_in == 0 && s.avail_out != 0)) break;
        }
      }
      BZ2_bzDecompressEnd(&s);
      break;
    }
    case CompressionFormat::Lz4: {
      LZ4F_dctx* z = nullptr;
      LZ4F_createDecompressionContext(&z, LZ4F_VERSION);
      for (const ByteString& ch : chunks) {
        std::size_t at = 0;
        for (;;) {
          // Both sizes work in two directions: on entry the bytes available, on return the bytes
          // consumed and produced. They must therefore be set afresh each round, with at marking
          // how far into the chunk decoding has come.
          std::size_t inSize = static_cast<std::size_t>(ch.size()) - at, outSize = out.size();
          LZ4F_decompress(z, out.data(), &outSize, ch.data() + at, &inSize, nullptr);
          at += inSize;
          total += outSize;
          if (at == static_cast<std::size_t>(ch.size()) && outSize < out.size()) break;
        }
      }
      LZ4F_freeDecompressionContext(z);
      break;
    }
    default:
      break;
  }
  return total;
}

// Builds the input of a format on first use and keeps it for the rest of the run. The key is the
// format alone, so a second row of kCases with the same format but another level or size would get
// the first row's data. References stay valid as the map grows, since std::map does not move its
// elements.
const Data& data(const Case& c) {
  static std::map<CompressionFormat, Data> cache;
  auto it = cache.find(c.format);
  if (it != cache.end()) return it->second;
  Data d;
  d.plain = chunksOf(ByteString(randomLines(c.size, 1)));
  std::string packed;
  auto sink = Pellam::Internal::makeOutputStream<ByteString>([&](std::optional<ByteString> v) {
    if (v) packed.append(v->view());
  });
  // The packed form is made once by the stream compressor, so both decompressors read identical
  // bytes.
  auto out = Pellam::Compression::compressor(c.format, c.level, sink);
  for (const ByteString& ch : d.plain) out._write(ch);
  out._write(std::nullopt);
  d.packed = chunksOf(ByteString(packed));
  return cache.emplace(c.format, std::move(d)).first->second;
}

// Registration, timing and the ratio pairs all build their key here, for instance pellam_compress,
// the format name and 3 joined by underscores; the strings must agree for a ratio to find its two
// results.
std::string name(const Case& c, const char* what) {
  return std::string(what) + "_" + std::string(Pellam::formatName(c.format)) + "_" +
         std::to_string(c.level);
}

void run(benchmark::State& state, const Case& c, const char* what,
         std::uint64_t (*body)(const Case&, const std::vector<ByteString>&), bool packedInput) {
  // Fetched before timed is called, so that generating and packing the data stays out of the
  // measured body.
  const Data& d = data(c);
  const std::uint64_t expected = packedInput ? static_cast<std::uint64_t>(c.size) : 0;
  timed(state, name(c, what), static_cast<std::int64_t>(c.size), [&] {
    const std::uint64_t n = body(c, packedInput ? d.packed : d.plain);
    // Only decoding has a size known in advance. Compressed sizes are not compared, and expected
    // is just 0 then.
    if (packedInput && n != expected) throw std::runtime_error("decoded size differs");
    benchmark::DoNotOptimize(n);
  });
}

// Runs during static initialisation, before main, because the benchmarks are built from a table.
// It registers four per row, sixteen in all; the value 0 carries no meaning. kCases must stay
// above it in this file so that it is initialised first.
const int registered = [] {
  for (const Case& c : kCases) {
    benchmark::RegisterBenchmark(
        name(c, "raw_compress").c_str(),
        [c](benchmark::State& s) { run(s, c, "raw_compress", rawCompress, false); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(
        name(c, "pellam_compress").c_str(),
        [c](benchmark::State& s) { run(s, c, "pellam_compress", pellamCompress, false); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(
        name(c, "raw_decompress").c_str(),
        [c](benchmark::State& s) { run(s, c, "raw_decompress", rawDecompress, true); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(
        name(c, "pellam_decompress").c_str(),
        [c](benchmark::State& s) { run(s, c, "pellam_decompress", pellamDecompress, true); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    // Pairs each stream with the library loop of the same format, level and direction.
    Summary::get().compare(name(c, "pellam_compress"), name(c, "raw_compress"));
    Summary::get().compare(name(c, "pellam_decompress"), name(c, "raw_decompress"));
  }
  return 0;
}();

}  // namespace
