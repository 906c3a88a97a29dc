// Ways of cutting an input into chunks, for checking that a stream
// transformer gives the same result however its input arrives.
//
// allChunkings enumerates every cutting of a small input into non-empty
// chunks, and for each of them every choice of an empty chunk in each gap
// (before the first chunk, between two, after the last): for n bytes that is
// 4 * 3^(n-1) chunkings, 8748 for 8 bytes. randomChunkings draws cuttings of
// longer inputs, with empty chunks now and then. Chunks are plain strings;
// byteChunks turns them into ByteStrings that are slices in the middle of a
// larger buffer whose neighbouring bytes are delimiters, so that code reading
// past either end of a slice gives wrong results rather than lucky ones, and
// chunkStream gives a stream over them.
//
// The plainer cuttings give ByteStrings of their own, one buffer each (so
// that ASan sees a read past either end): one byte per chunk, random sizes,
// fixed sizes, a cyclic list of sizes (the fuzz targets' cutting), and empty
// chunks around the ones given.
#pragma once

#include "support/Printable.hpp"

#include <pellam/ByteString/ByteString.hpp>
#include <pellam/List/List.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace PellamTest {

using Chunks = std::vector<std::string>;

namespace detail {
inline void cuttings(std::string_view rest, Chunks& current, std::vector<Chunks>& out) {
  if (rest.empty()) {
    out.push_back(current);
    return;
  }
  for (std::size_t k = 1; k <= rest.size(); ++k) {
    current.emplace_back(rest.substr(0, k));
    cuttings(rest.substr(k), current, out);
    current.pop_back();
  }
}
}  // namespace detail

// Every cutting of input into non-empty chunks (one chunking, with no chunk
// at all, for the empty input); with empties, each also with every pattern
// of single empty chunks in the gaps.
inline std::vector<Chunks> allChunkings(std::string_view input, bool withEmpties = true) {
  std::vector<Chunks> plain;
  Chunks current;
  detail::cuttings(input, current, plain);
  if (!withEmpties) return plain;
  std::vector<Chunks> out;
  for (const Chunks& cut : plain) {
    const std::size_t gaps = cut.size() + 1;
    for (std::uint64_t mask = 0; mask < (std::uint64_t{1} << gaps); ++mask) {
      Chunks withGaps;
      for (std::size_t g = 0; g < gaps; ++g) {
        if (mask & (std::uint64_t{1} << g)) withGaps.emplace_back();
        if (g < cut.size()) withGaps.push_back(cut[g]);
      }
      out.push_back(std::move(withGaps));
    }
  }
  return out;
}

// count random cuttings of input into chunks of 1..maxChunk bytes, about one
// chunk in eight followed by an empty one. Reproducible from the seed.
inline std::vector<Chunks> randomChunkings(std::string_view input, int count, std::uint64_t seed,
                                           std::size_t maxChunk = 16) {
  std::mt19937_64 rng(seed);
  std::vector<Chunks> out;
  for (int c = 0; c < count; ++c) {
    Chunks chunks;
    std::size_t at = 0;
    while (at < input.size()) {
      const std::size_t k = std::min<std::size_t>(1 + rng() % maxChunk, input.size() - at);
      chunks.emplace_back(input.substr(at, k));
      at += k;
      if (rng() % 8 == 0) chunks.emplace_back();
    }
    out.push_back(std::move(chunks));
  }
  return out;
}

// Every string of length 0..maxLength over the alphabet.
inline std::vector<std::string> allStrings(std::string_view alphabet, std::size_t maxLength) {
  std::vector<std::string> out{""};
  std::size_t levelStart = 0;
  for (std::size_t len = 1; len <= maxLength; ++len) {
    const std::size_t levelEnd = out.size();
    for (std::size_t i = levelStart; i < levelEnd; ++i) {
      for (char c : alphabet) out.push_back(out[i] + c);
    }
    levelStart = levelEnd;
  }
  return out;
}

// A random string of the given length over the alphabet.
inline std::string randomString(std::string_view alphabet, std::size_t length, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string s;
  for (std::size_t i = 0; i < length; ++i) s.push_back(alphabet[rng() % alphabet.size()]);
  return s;
}

// The chunks as ByteStrings, each a slice inside a buffer guarded by bytes
// that are delimiters to most transformers.
inline std::vector<Pellam::ByteString> byteChunks(const Chunks& chunks) {
  static constexpr std::string_view guard = "\n \t\xA0";
  std::vector<Pellam::ByteString> out;
  for (const std::string& chunk : chunks) {
    Pellam::ByteString whole(std::string(guard) + chunk + std::string(guard));
    out.push_back(whole.slice(static_cast<std::int64_t>(guard.size()),
                              static_cast<std::int64_t>(chunk.size())));
  }
  return out;
}

inline Pellam::InputStream<Pellam::ByteString> chunkStream(const Chunks& chunks) {
  return Pellam::List::fromList(byteChunks(chunks));
}

// One chunk per byte.
inline std::vector<Pellam::ByteString> oneByteChunks(std::string_view bytes) {
  std::vector<Pellam::ByteString> out;
  for (char c : bytes) out.emplace_back(std::string_view(&c, 1));
  return out;
}

// Chunks of 1..maxChunk bytes, reproducible from the seed.
inline std::vector<Pellam::ByteString> randomChunks(std::string_view bytes, std::uint64_t seed,
                                                    std::size_t maxChunk = 64) {
  std::mt19937_64 rng(seed);
  std::vector<Pellam::ByteString> out;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t n = std::min<std::size_t>(1 + rng() % maxChunk, bytes.size() - at);
    out.emplace_back(bytes.substr(at, n));
    at += n;
  }
  return out;
}

// The bytes cut into pieces of `size` (the last may be shorter).
inline std::vector<Pellam::ByteString> cut(std::string_view bytes, std::size_t size) {
  std::vector<Pellam::ByteString> out;
  for (std::size_t at = 0; at < bytes.size(); at += size) out.emplace_back(bytes.substr(at, size));
  return out;
}

// The bytes cut by the list of sizes, used cyclically until the bytes are
// used up; a size 0 makes an empty chunk. sizes must not be empty.
inline std::vector<Pellam::ByteString> cutBySizes(std::string_view bytes,
                                                  const std::vector<std::size_t>& sizes) {
  std::vector<Pellam::ByteString> chunks;
  std::size_t at = 0;
  std::size_t emptyRun = 0;
  for (std::size_t i = 0; at < bytes.size(); ++i) {
    std::size_t n = std::min(sizes[i % sizes.size()], bytes.size() - at);
    // A list of only zero sizes must still make progress.
    if (n == 0 && ++emptyRun > sizes.size()) n = 1;
    if (n != 0) emptyRun = 0;
    chunks.emplace_back(bytes.substr(at, n));
    at += n;
  }
  return chunks;
}

// The chunks with an empty chunk before each and after the last.
inline std::vector<Pellam::ByteString> withEmptyChunks(
    const std::vector<Pellam::ByteString>& chunks) {
  std::vector<Pellam::ByteString> out{Pellam::ByteString()};
  for (const auto& c : chunks) {
    out.push_back(c);
    out.emplace_back();
  }
  return out;
}

// A readable form for failure messages: ["ab", "", "c"] with escapes.
inline std::string describe(const Chunks& chunks) {
  std::string out = "[";
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (i) out += ", ";
    out += '"' + printable(chunks[i], std::numeric_limits<std::size_t>::max()) + '"';
  }
  return out + "]";
}

// Runs check on every chunking of every input, exhaustively; check returns
// an empty string when the result is right and a description of the fault
// otherwise. Gives the first few faults found, each with its chunking.
inline std::vector<std::string> checkAllChunkings(
    const std::vector<std::string>& inputs,
    const std::function<std::string(const std::string&, const Chunks&)>& check,
    std::size_t maxFaults = 5) {
  std::vector<std::string> faults;
  for (const std::string& input : inputs) {
    for (const Chunks& chunks : allChunkings(input)) {
      std::string fault = check(input, chunks);
      if (fault.empty()) continue;
      faults.push_back(describe(chunks) + ": " + fault);
      if (faults.size() >= maxFaults) return faults;
    }
  }
  return faults;
}

// The same over random cuttings of each input.
inline std::vector<std::string> checkRandomChunkings(
    const std::vector<std::string>& inputs,
    const std::function<std::string(const std::string&, const Chunks&)>& check, int perInput = 50,
    std::uint64_t seed = 1, std::size_t maxChunk = 16, std::size_t maxFaults = 5) {
  std::vector<std::string> faults;
  for (const std::string& input : inputs) {
    for (const Chunks& chunks : randomChunkings(input, perInput, seed++, maxChunk)) {
      std::string fault = check(input, chunks);
      if (fault.empty()) continue;
      faults.push_back(describe(chunks) + ": " + fault);
      if (faults.size() >= maxFaults) return faults;
    }
  }
  return faults;
}

}  // namespace PellamTest
