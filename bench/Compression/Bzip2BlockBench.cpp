// The library's bzip2 block encoder against libbz2 on the same blocks, one
// core: the first eight level 9 blocks of a text, cut where the stream
// encoders cut (899981 bytes once run-length coded), each coded as one
// block; the ratio is printed at the end, with the size of the output of
// each. The text is the file named by
// PELLAM_BENCH_BZIP2_FILE (bench/compare's changelogs are what the encoder
// is tuned on), random text lines otherwise. Throughput counts input bytes.
#include "Compression/Bzip2BlockEncoder.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "Zlib/BenchSupport.hpp"

namespace {

using namespace ZlibBench;
namespace D = Pellam::Compression::detail;

constexpr std::size_t kBlock = 899981;
constexpr std::size_t kBlocks = 8;

// The input of each block: the run-length stage makes a run of 4 to 255
// equal bytes 5 bytes, so a block may hold a little more or less input.
std::vector<std::pair<std::size_t, std::size_t>> blocksOf(const std::string& s) {
  std::vector<std::pair<std::size_t, std::size_t>> blocks;
  std::size_t from = 0, coded = 0, i = 0;
  while (i < s.size() && blocks.size() < kBlocks) {
    std::size_t j = i + 1;
    while (j < s.size() && s[j] == s[i] && j - i < 255) ++j;
    const std::size_t run = j - i, cost = run < 4 ? run : 5;
    if (coded + cost > kBlock) {
      blocks.emplace_back(from, i - from);
      from = i;
      coded = 0;
    }
    coded += cost;
    i = j;
  }
  return blocks;
}

const std::string& text() {
  static const std::string data = [] {
    std::string s;
    if (const char* path = std::getenv("PELLAM_BENCH_BZIP2_FILE")) {
      std::ifstream f(path, std::ios::binary);
      s.resize(kBlock * (kBlocks + 1));
      f.read(s.data(), static_cast<std::streamsize>(s.size()));
      s.resize(static_cast<std::size_t>(f.gcount()));
    }
    if (s.size() < kBlock * (kBlocks + 1)) s = randomLines(kBlock * (kBlocks + 1), 5);
    return s;
  }();
  return data;
}

// The output size of each encoder, printed when the run ends.
class Sizes {
 public:
  static Sizes& get() {
    static Sizes sizes;
    return sizes;
  }
  void record(const std::string& name, std::uint64_t bits) { bits_[name] = bits; }
  ~Sizes() {
    for (const auto& [name, bits] : bits_) {
      std::printf("  %-28s %llu bytes of blocks\n", name.c_str(),
                  static_cast<unsigned long long>(bits / 8));
    }
  }

 private:
  std::map<std::string, std::uint64_t> bits_;
};

template <class Encode>
void run(benchmark::State& state, const std::string& name, Encode encode) {
  const std::string& data = text();
  static const auto blocks = blocksOf(data);
  std::int64_t bytes = 0;
  for (const auto& b : blocks) bytes += static_cast<std::int64_t>(b.second);
  timed(state, name, bytes, [&] {
    std::uint64_t bits = 0;
    for (const auto& [from, size] : blocks) {
      const D::Bzip2Block block = encode(data.data() + from, static_cast<std::int64_t>(size), 9);
      bits += block.to - block.from;
    }
    Sizes::get().record(name, bits);
    benchmark::DoNotOptimize(bits);
  });
}

const int registered = [] {
  benchmark::RegisterBenchmark(
      "libbz2_block_9", [](benchmark::State& s) { run(s, "libbz2_block_9", D::bzip2OneBlock); })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("pellam_block_9",
                               [](benchmark::State& s) {
                                 // As the workers run it: the memory is kept from block to block
                                 // (libbz2's streams keep theirs too).
                                 run(s, "pellam_block_9",
                                     [](const char* data, std::int64_t n, int level) {
                                       return D::bzip2EncodeBlock(data, n, level, true);
                                     });
                               })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  Summary::get().compare("pellam_block_9", "libbz2_block_9");
  return 0;
}();

}  // namespace
