// Shared by the fuzz targets: the first bytes of an input choose how the
// rest is cut into chunks, so every target also explores chunk boundaries.
//
// Layout of a fuzz input: one byte n (the number of cut-size bytes, at most
// 16), then n cut sizes (each 0..255; 0 makes an empty chunk), then the
// payload. The sizes repeat cyclically until the payload is used up.
#pragma once

#include <pellam/ByteString/ByteString.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace PellamFuzz {

struct ChunkedInput {
  std::string_view payload;
  std::vector<Pellam::ByteString> chunks;
};

inline ChunkedInput chunkInput(const std::uint8_t* data, std::size_t size) {
  ChunkedInput input;
  if (size == 0) return input;
  std::size_t cuts = std::min<std::size_t>(data[0] % 17, size - 1);
  std::vector<std::size_t> sizes(data + 1, data + 1 + cuts);
  if (sizes.empty()) sizes.push_back(std::max<std::size_t>(1, size));
  input.payload = std::string_view(reinterpret_cast<const char*>(data + 1 + cuts), size - 1 - cuts);
  std::size_t at = 0;
  std::size_t emptyRun = 0;
  for (std::size_t i = 0; at < input.payload.size(); ++i) {
    std::size_t n = std::min(sizes[i % sizes.size()], input.payload.size() - at);
    // An input of only zero sizes must still make progress.
    if (n == 0 && ++emptyRun > sizes.size()) n = 1;
    if (n != 0) emptyRun = 0;
    input.chunks.emplace_back(input.payload.substr(at, n));
    at += n;
  }
  return input;
}

}  // namespace PellamFuzz
