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
#pragma once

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
  std::vector<Pellam::ByteString> chunks;
  std::vector<std::size_t> sizes;  // the cut sizes, as read (never empty)
};

// The payload cut into chunks by the size list, cyclically. Each chunk is a
// ByteString of its own, so a read past either end of one is caught by ASan.
inline std::vector<Pellam::ByteString> cutBySizes(std::string_view payload,
                                                  const std::vector<std::size_t>& sizes) {
  std::vector<Pellam::ByteString> chunks;
  std::size_t at = 0;
  std::size_t emptyRun = 0;
  for (std::size_t i = 0; at < payload.size(); ++i) {
    std::size_t n = std::min(sizes[i % sizes.size()], payload.size() - at);
    // An input of only zero sizes must still make progress.
    if (n == 0 && ++emptyRun > sizes.size()) n = 1;
    if (n != 0) emptyRun = 0;
    chunks.emplace_back(payload.substr(at, n));
    at += n;
  }
  return chunks;
}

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
  input.chunks = cutBySizes(input.payload, input.sizes);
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

inline Pellam::InputStream<Pellam::ByteString> sourceOf(std::vector<Pellam::ByteString> chunks) {
  return Pellam::List::fromList(std::move(chunks));
}

inline std::string concat(const std::vector<Pellam::ByteString>& pieces) {
  std::string out;
  for (const auto& p : pieces) out.append(p.view());
  return out;
}

// Escaped for a report: printable ASCII as is, the rest as \xNN.
inline std::string printable(std::string_view bytes, std::size_t limit = 200) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      static constexpr char hex[] = "0123456789abcdef";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  if (bytes.size() > limit) out += "...(" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

[[noreturn]] inline void fuzzFailure(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fuzz check failed: %s\n%s\n", what, detail.c_str());
  std::abort();
}

inline void fuzzCheck(bool ok, const char* what, const std::string& detail = {}) {
  if (!ok) fuzzFailure(what, detail);
}

}  // namespace PellamFuzz
