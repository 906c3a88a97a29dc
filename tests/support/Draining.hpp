// Reading a stream to its end, and joining what was read: the one copy of
// these loops for the tests and the fuzz targets.
//
// drain(s) gives the values (for a byte stream: each chunk as a string, so
// that a test compares chunk lists directly); drainBytes(s) gives a byte
// stream's bytes in one string.
#pragma once

#include <pellam/ByteString/ByteString.hpp>
#include <pellam/Internal/Stream.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace PellamTest {

// Reads until end of stream, or at most `limit` values.
template <class T>
std::vector<T> drain(const Pellam::InputStream<T>& s, std::size_t limit = 1000) {
  std::vector<T> out;
  while (out.size() < limit) {
    std::optional<T> x = s._read();
    if (!x) break;
    out.push_back(std::move(*x));
  }
  return out;
}

// Reads a byte stream to its end, each chunk as a string.
inline std::vector<std::string> drain(const Pellam::InputStream<Pellam::ByteString>& s) {
  std::vector<std::string> out;
  while (auto chunk = s._read()) out.push_back(chunk->toString());
  return out;
}

// Reads a byte stream to its end, concatenating the chunks.
inline std::string drainBytes(const Pellam::InputStream<Pellam::ByteString>& s) {
  std::string all;
  while (auto chunk = s._read()) all += chunk->view();
  return all;
}

inline std::string joinBytes(const std::vector<Pellam::ByteString>& chunks) {
  std::string out;
  for (const auto& c : chunks) out.append(c.view());
  return out;
}

inline std::string joined(const std::vector<std::string>& pieces) {
  std::string out;
  for (const std::string& p : pieces) out += p;
  return out;
}

}  // namespace PellamTest
