// Shared by the fuzz targets: the first bytes of an input choose how the
// rest is cut into chunks, so every target also explores chunk boundaries.
//
// Layout of a fuzz input: one byte n (the number of cut-size bytes, at most
// 16), then n cut sizes (each 0..255; 0 makes an empty chunk), then the
// payload. The sizes repeat cyclically until the payload is used up.
// Targets that need settings (a pattern, a level) take them from the front
// of the input with takeSettings before the chunking is read.
//
// A target reports a wrong result with fuzzCheck, which prints what was
// expected and aborts, so libFuzzer keeps the input as a crash.
//
// The cutting itself (cutBySizes), reading and joining (drain, joinBytes)
// and showing bytes (printable) are the tests' own, from tests/support.
#pragma once

#include "support/Chunking.hpp"
#include "support/Draining.hpp"
#include "support/Printable.hpp"

#include <pellam/ByteString/ByteString.hpp>
#include <pellam/List/List.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace PellamFuzz {

struct ChunkedInput {
  std::string_view payload;
  // Each chunk a ByteString of its own, so a read past either end of one
  // is caught by ASan.
  std::vector<Pellam::ByteString> chunks;
  std::vector<std::size_t> sizes;  // the cut sizes, as read (never empty)
};

inline ChunkedInput chunkInput(const std::uint8_t* data, std::size_t size) {
  ChunkedInput input;
  if (size == 0) {
    input.sizes.push_back(1);
    return input;
  }
  std::size_t cuts = std::min<std::size_t>(data[0] % 17, size - 1);
  input.sizes.assign(data + 1, data + 1 + cuts);
  if (input.sizes.empty()) input.sizes.push_back(std::max<std::size_t>(1, size));
  input.payload = std::string_view(reinterpret_cast<const char*>(data + 1 + cuts), size - 1 - cuts);
  input.chunks = PellamTest::cutBySizes(input.payload, input.sizes);
  return input;
}

// Takes up to n settings bytes off the front of the input (missing ones are
// zero) and advances data/size past them.
inline std::vector<std::uint8_t> takeSettings(const std::uint8_t*& data, std::size_t& size,
                                              std::size_t n) {
  std::vector<std::uint8_t> settings(n, 0);
  const std::size_t k = std::min(n, size);
  std::copy(data, data + k, settings.begin());
  data += k;
  size -= k;
  return settings;
}

[[noreturn]] inline void fuzzFailure(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fuzz check failed: %s\n%s\n", what, detail.c_str());
  std::abort();
}

inline void fuzzCheck(bool ok, const char* what, const std::string& detail = {}) {
  if (!ok) fuzzFailure(what, detail);
}

}  // namespace PellamFuzz
