// Small helpers for the byte-stream tests: streams over string chunks, and an
// output stream that records every write, end of stream included.
#pragma once

#include "support/Chunking.hpp"

#include <pellam/ByteString.hpp>
#include <pellam/List/List.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace PellamTest {

inline Pellam::InputStream<Pellam::ByteString> chunkStream(const Chunks& chunks) {
  return Pellam::List::fromList(byteChunks(chunks));
}

// Reads s to its end, each chunk as a string.
inline std::vector<std::string> drain(const Pellam::InputStream<Pellam::ByteString>& s) {
  std::vector<std::string> out;
  while (auto chunk = s._read()) out.push_back(chunk->toString());
  return out;
}

inline std::string joined(const std::vector<std::string>& pieces) {
  std::string out;
  for (const std::string& p : pieces) out += p;
  return out;
}

// Every write as a string, end of stream as "<eos>".
struct Recorder {
  std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
  Pellam::OutputStream<Pellam::ByteString> stream() const {
    return Pellam::OutputStream<Pellam::ByteString>(
        [log = log](std::optional<Pellam::ByteString> v) {
          log->push_back(v ? v->toString() : "<eos>");
        });
  }
};

}  // namespace PellamTest
