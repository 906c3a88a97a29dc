// decodeUtf8 over 256 MiB of text in 32752-byte chunks, against validators
// written here: a plain byte-at-a-time one and one with an 8-byte ASCII fast
// path (both carry an unfinished sequence across chunks), and against memcpy
// of the same bytes. Inputs: printable ASCII lines, and lines where 30 % of
// the characters are multi-byte (15 % two-byte, 12 % three-byte, 3 %
// four-byte), both from a fixed-seed splitmix64.
//
// Run: pellam_bench_Text; a summary of throughputs and ratios is printed at
// the end.
#include <benchmark/benchmark.h>

#include "support/BestRate.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <pellam/List/List.hpp>
#include <pellam/Text.hpp>
#include <pellam/Text/detail/Utf8Validate.hpp>
#include <string>
#include <vector>

namespace {

using namespace Pellam;

// The ASCII input has exactly this many bytes; the mixed one can end up to three bytes short,
// because generate() drops a character that would be cut.
constexpr std::int64_t kTotal = 256ll << 20;
// A multiple of 8, so a full chunk of ASCII is covered by 4094 eight-byte words with no tail.
constexpr std::int64_t kChunk = 32752;

// Advances the caller's state on each call, so a fixed starting seed gives the same text on every
// run.
std::uint64_t splitmix64(std::uint64_t& s) {
  std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Appends c in the shortest UTF-8 form: U+20AC becomes E2 82 AC. The value is not checked, so
// callers must keep out surrogates and anything above 0x10FFFF, or the benchmarks would run on
// invalid input.
void putCodePoint(std::string& s, std::uint32_t c) {
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string generate(bool multibyte) {
  std::uint64_t seed = multibyte ? 2 : 1;
  std::string s;
  s.reserve(kTotal + 256);
  while (static_cast<std::int64_t>(s.size()) < kTotal) {
    std::uint64_t r = splitmix64(seed);
    int lineLength = static_cast<int>(r % 121);
    for (int i = 0; i < lineLength; ++i) {
      std::uint64_t x = splitmix64(seed);
      // One draw serves twice: x % 100 picks the length class and the upper 32 bits pick the code
      // point. For ASCII input kind stays 0, so the first branch is taken every time.
      unsigned kind = multibyte ? static_cast<unsigned>(x % 100) : 0;
      std::uint32_t v = static_cast<std::uint32_t>(x >> 32);
      if (kind < 70) {
        // Yields 0x20 to 0x7E, so a line feed comes only from the end of a line.
        putCodePoint(s, 0x20 + v % 95);
      } else if (kind < 85) {
        putCodePoint(s, 0x80 + v % (0x800 - 0x80));
      } else if (kind < 97) {
        // The 2048 surrogates are taken out of the range first, leaving c in 0x800..0xF7FF. The
        // shift below then maps 0xD800 to 0xE000 and 0xF7FF to 0xFFFF.
        std::uint32_t c = 0x800 + v % (0x10000 - 0x800 - 0x800);
        if (c >= 0xD800) c += 0x800;  // skip the surrogates
        putCodePoint(s, c);
      } else {
        putCodePoint(s, 0x10000 + v % (0x110000 - 0x10000));
      }
    }
    s += '\n';
  }
  // Cut back to whole characters within the size.
  std::size_t n = static_cast<std::size_t>(kTotal);
  while ((static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  // s[n] is the first byte dropped; while it is a continuation byte, n moves back, by three at
  // most, to the lead byte of that character. If the text ends exactly at kTotal, s[n] is the
  // string's terminating null and n stays put.
  s.resize(n);
  return s;
}

// The input as 32752-byte slices of one shared buffer (characters may be cut).
const std::vector<ByteString>& chunks(bool multibyte) {
  // One entry per kind of input, filled on first use; an empty vector means not built yet. The
  // benchmarks fetch their chunks before the measured loop, so generating the text is not part of
  // an iteration.
  static std::vector<ByteString> cache[2];
  std::vector<ByteString>& c = cache[multibyte];
  if (c.empty()) {
    ByteString all(generate(multibyte));
    for (std::int64_t at = 0; at < all.size(); at += kChunk) c.push_back(all.slice(at, kChunk));
  }
  return c;
}

std::int64_t totalBytes(const std::vector<ByteString>& cs) {
  std::int64_t n = 0;
  for (auto& c : cs) n += c.size();
  return n;
}

// Byte-at-a-time validation with the state (bytes still wanted, range of
// the next byte) carried from chunk to chunk.
struct ScalarValidator {
  // Continuation bytes still expected. It outlives a feed() call, so after the last chunk the
  // input is valid only if ok is true and need is 0.
  int need = 0;
  unsigned lo = 0x80, hi = 0xBF;
  bool ok = true;

  template <bool AsciiFastPath>
  void feed(const unsigned char* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
      if constexpr (AsciiFastPath) {
        // Words are skipped only between characters, since an ASCII byte inside a sequence is an
        // error that the slow path must see. The bound keeps the load within the chunk, and memcpy
        // allows any alignment.
        if (need == 0 && i + 8 <= n) {
          std::uint64_t w;
          std::memcpy(&w, p + i, 8);
          // The mask picks the top bit of each byte; zero means all eight are ASCII. Otherwise one
          // byte goes through the slow path and the word test is tried again from the next
          // position.
          if ((w & 0x8080808080808080ull) == 0) {
            i += 8;
            continue;
          }
        }
      }
      unsigned b = p[i++];
      if (need == 0) {
        if (b < 0x80) continue;
        lo = 0x80, hi = 0xBF;
        // C0 and C1 are left out because they could only encode values below 0x80 in two bytes.
        // They end in the error branch, as does a continuation byte without a lead.
        if (b >= 0xC2 && b <= 0xDF) {
          need = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
          need = 2;
          // The narrowed second byte rules out overlong forms (E0 9F BF would be U+07FF) and,
          // after ED, surrogates (ED A0 80 would be U+D800).
          if (b == 0xE0) lo = 0xA0;
          if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
          need = 3;
          // F0 90 80 80 is U+10000, the smallest four-byte value, and F4 8F BF BF is U+10FFFF, the
          // largest code point.
          if (b == 0xF0) lo = 0x90;
          if (b == 0xF4) hi = 0x8F;
        } else {
          ok = false;
          return;
        }
      } else {
        if (b < lo || b > hi) {
          ok = false;
          return;
        }
        // Only the byte right after the lead has a special range; later ones may be anything from
        // 80 to BF.
        lo = 0x80, hi = 0xBF;
        --need;
      }
    }
  }
};

using PellamBench::results;

void record(benchmark::State& state, const std::string&, std::int64_t bytes) {
  state.SetBytesProcessed(state.iterations() * bytes);
}

using PellamBench::Timer;

void BM_DecodeUtf8(benchmark::State& state) {
  const bool mb = state.range(0) != 0;
  const auto& cs = chunks(mb);
  const std::int64_t bytes = totalBytes(cs);
  std::int64_t codePointBytes = 0;
  Timer timer{std::string("decodeUtf8/") + (mb ? "mixed" : "ascii"), bytes};
  for (auto _ : state) {
    auto texts = TextStreams::decodeUtf8(List::fromList(cs));
    // Reading to the end is what pulls every chunk through the decoder; the sizes are summed for
    // the check after the loop.
    std::int64_t n = 0;
    while (std::optional<Text> t = texts._read()) n += t->sizeBytes();
    codePointBytes = n;
    ++timer.iterations;
  }
  if (codePointBytes != bytes) state.SkipWithError("decoded size differs");
  record(state, timer.name, bytes);
}

template <bool Fast>
void BM_ScalarValidator(benchmark::State& state) {
  const bool mb = state.range(0) != 0;
  const auto& cs = chunks(mb);
  const std::int64_t bytes = totalBytes(cs);
  Timer timer{std::string(Fast ? "fastpath8/" : "scalar/") + (mb ? "mixed" : "ascii"), bytes};
  for (auto _ : state) {
    ScalarValidator v;
    for (const ByteString& c : cs) {
      v.feed<Fast>(reinterpret_cast<const unsigned char*>(c.data()),
                   static_cast<std::size_t>(c.size()));
    }
    if (!v.ok || v.need) state.SkipWithError("baseline rejected valid input");
    benchmark::DoNotOptimize(v.ok);
    ++timer.iterations;
  }
  record(state, timer.name, bytes);
}

// The library's portable table-driven validator, over the whole buffer.
void BM_DfaValidator(benchmark::State& state) {
  const bool mb = state.range(0) != 0;
  const auto& cs = chunks(mb);
  const std::int64_t bytes = totalBytes(cs);
  // The chunks are adjacent slices of one buffer, so the first one's pointer reaches all the
  // bytes. This would break if chunks() stored separate copies.
  const char* first = cs.front().data();
  Timer timer{std::string("dfa/") + (mb ? "mixed" : "ascii"), bytes};
  for (auto _ : state) {
    std::size_t v = Pellam::detail::utf8ValidPrefixDfa(
        reinterpret_cast<const unsigned char*>(first), static_cast<std::size_t>(bytes));
    if (v != static_cast<std::size_t>(bytes)) state.SkipWithError("dfa rejected valid input");
    ++timer.iterations;
  }
  record(state, timer.name, bytes);
}

void BM_Memcpy(benchmark::State& state) {
  const bool mb = state.range(0) != 0;
  const auto& cs = chunks(mb);
  const std::int64_t bytes = totalBytes(cs);
  // One chunk-sized target is reused for every copy, so the destination stays small while the
  // source walks through the whole input.
  std::vector<char> buffer(kChunk);
  Timer timer{std::string("memcpy/") + (mb ? "mixed" : "ascii"), bytes};
  for (auto _ : state) {
    for (const ByteString& c : cs) {
      std::memcpy(buffer.data(), c.data(), static_cast<std::size_t>(c.size()));
      benchmark::ClobberMemory();
    }
    ++timer.iterations;
  }
  record(state, timer.name, bytes);
}

BENCHMARK(BM_DecodeUtf8)->ArgName("mixed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScalarValidator<false>)
    ->ArgName("mixed")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScalarValidator<true>)
    ->ArgName("mixed")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DfaValidator)->ArgName("mixed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->ArgName("mixed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Printed when the benchmarks are over.
struct Summary {
  Summary() { results(); }  // constructed first, so destroyed after this
  ~Summary() {
    auto& r = results();
    std::printf("\nUTF-8 decoding, 256 MiB in 32752-byte chunks (best MB/s of the runs):\n");
    for (const char* input : {"ascii", "mixed"}) {
      // Gives 0 for a benchmark that did not run, for example because of a filter, without adding
      // an entry to the results.
      auto get = [&](const char* what) {
        auto it = r.find(std::string(what) + "/" + input);
        return it == r.end() ? 0.0 : it->second;
      };
      double lib = get("decodeUtf8");
      std::printf(
          "  %-5s decodeUtf8 %8.0f MB/s | scalar %7.0f (x%.2f) | 8-byte fast path %7.0f (x%.2f)"
          " | dfa %7.0f | memcpy %8.0f (decodeUtf8/memcpy %.2f)\n",
          input, lib, get("scalar"), lib / get("scalar"), get("fastpath8"), lib / get("fastpath8"),
          get("dfa"), get("memcpy"), lib / get("memcpy"));
    }
  }
} summary;

}  // namespace
