// pellam showcase [MIB]: a tour of the library on a generated sample, run by
// the README's first command. It makes MIB MiB of text in memory (lines of
// words, some with a marker, some with multibyte UTF-8), then compresses it,
// decompresses it back and compares, counts lines and words, searches it and
// validates its UTF-8, printing what each step did and how fast.
#include "Progress.hpp"
#include "Tool.hpp"
#include "WordCount.hpp"

#include <chrono>
#include <cstdio>

namespace PellamTool {

namespace {

std::vector<ByteString> makeSample(std::int64_t bytes) {
  static const char* const vocabulary[] = {"stream", "chunk",   "byte",   "line",
                                           "word",   "gzip",    "Straße", "naïve",
                                           "日本語", "ünïcödé", "pellam", "buffer"};
  std::vector<ByteString> chunks;
  std::string chunk;
  std::uint64_t state = 42;
  std::int64_t made = 0;
  auto next = [&state] {  // xorshift64: reproducible, no library needed
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  while (made < bytes) {
    int words = static_cast<int>(next() % 12);
    for (int w = 0; w < words; ++w) {
      if (w) chunk += ' ';
      chunk += vocabulary[next() % std::size(vocabulary)];
    }
    if (next() % 100 == 0) chunk += " FOUND_NEEDLE";
    chunk += '\n';
    if (chunk.size() >= 32000) {
      made += static_cast<std::int64_t>(chunk.size());
      chunks.emplace_back(chunk);
      chunk.clear();
    }
  }
  if (!chunk.empty()) chunks.emplace_back(chunk);
  return chunks;
}

class Step {
 public:
  Step(Tool& tool, std::string what)
      : tool_(tool), what_(std::move(what)), start_(std::chrono::steady_clock::now()) {}
  void done(std::int64_t bytes, const std::string& result) {
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    char line[256];
    std::snprintf(line, sizeof line, "  %-34s %-34s %9.1f MB/s\n", what_.c_str(), result.c_str(),
                  s > 0 ? static_cast<double>(bytes) / s / 1e6 : 0.0);
    Pellam::write(ByteString(std::string_view(line)), tool_.out());
  }

 private:
  Tool& tool_;
  std::string what_;
  std::chrono::steady_clock::time_point start_;
};

std::int64_t totalSize(const std::vector<ByteString>& chunks) {
  std::int64_t n = 0;
  for (const ByteString& c : chunks) n += c.size();
  return n;
}

}  // namespace

Subcommand addShowcase(CLI::App& app) {
  CLI::App* sub =
      app.add_subcommand("showcase", "Run a short tour of the library on a generated sample");
  auto mib = std::make_shared<std::int64_t>(64);
  sub->add_option("MIB", *mib, "Size of the sample in MiB (default 64)")
      ->check(CLI::Range(1, 4096));
  sub->footer(
      "Compresses the sample, decompresses it and compares, counts its lines and\n"
      "words, searches it and validates its UTF-8, printing each step's rate.\n"
      "Exit status: 0 if the round trip gave the sample back; 1 otherwise or if\n"
      "standard output failed; 2 for a wrong command line.\n");
  return {
      sub, [mib](Tool& tool) {
        // Through the tool's standard output, so that a failed output is
        // a write error like everywhere else.
        Pellam::write(ByteString("pellam showcase: " + std::to_string(*mib) +
                                 " MiB of generated text lines\n"),
                      tool.out());
        std::vector<ByteString> sample = makeSample(*mib << 20);
        std::int64_t size = totalSize(sample);

        // Blocks deflated on every core the process may use: one standard gzip
        // stream, as gzip -6 would write it.
        const int threads = Pellam::usableCores();
        Step gz(tool, "gzip (level 6, " + std::to_string(threads) +
                          (threads == 1 ? " thread)" : " threads)"));
        auto [compressedOut, takeCompressed] = Pellam::listOutputStream<ByteString>();
        Pellam::connect(Pellam::fromList(sample), Pellam::gzipParallel(6, threads, compressedOut));
        std::vector<ByteString> compressed = takeCompressed();
        std::int64_t packed = totalSize(compressed);
        char ratio[64];
        std::snprintf(ratio, sizeof ratio, "%s -> %s (%.1f%%)",
                      humanBytes(static_cast<double>(size)).c_str(),
                      humanBytes(static_cast<double>(packed)).c_str(),
                      100.0 * static_cast<double>(packed) / static_cast<double>(size));
        gz.done(size, ratio);

        Step gunzip(tool, "gunzip and compare");
        ByteString original = ByteString::concat(sample);
        ByteString restored =
            ByteString::concat(Pellam::toList(Pellam::gunzip(Pellam::fromList(compressed))));
        bool same = restored == original;
        gunzip.done(size, same ? "identical" : "DIFFERENT");

        Step counting(tool, "count lines and words");
        WordCounter counter;  // the counts of pellam wc
        for (const ByteString& chunk : sample) {
          counter.add(reinterpret_cast<const std::uint8_t*>(chunk.data()),
                      static_cast<std::size_t>(chunk.size()));
        }
        std::int64_t lines = counter.lines();
        std::int64_t words = counter.words();
        counting.done(size, std::to_string(lines) + " lines, " + std::to_string(words) + " words");

        Step searching(tool, "search for FOUND_NEEDLE");
        std::int64_t hits = 0;
        for (const Pellam::MatchInfo& m :
             Pellam::search(ByteString("FOUND_NEEDLE"), Pellam::fromList(sample))) {
          hits += std::holds_alternative<Pellam::Match>(m);
        }
        searching.done(size, std::to_string(hits) + " matches");

        Step validating(tool, "validate UTF-8");
        std::int64_t pieces = 0;
        for (const Pellam::Text& piece : Pellam::decodeUtf8(Pellam::fromList(sample))) {
          (void)piece;
          ++pieces;
        }
        validating.done(size, "valid (" + std::to_string(pieces) + " pieces)");

        Pellam::write(ByteString(same ? "all steps passed\n" : "round trip FAILED\n"), tool.out());
        return same ? 0 : 1;
      }};
}

}  // namespace PellamTool
