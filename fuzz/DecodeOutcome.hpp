// What a decoder made of a fuzz input: the bytes it gave (up to a cap) and
// the compression error that ended it, if any; for comparing two decoders'
// outcomes whole.
#pragma once

#include <pellam/ByteString/ByteString.hpp>
#include <pellam/Compression/CompressionException.hpp>
#include <pellam/Internal/Stream.hpp>

#include <cstddef>
#include <optional>
#include <string>

namespace PellamFuzz {

struct DecodeOutcome {
  std::string bytes;
  std::optional<Pellam::CompressionException::Kind> kind;
  std::string message;
};

// Reads `in` until its end, a CompressionException, or `cap` bytes.
inline DecodeOutcome drainDecoded(const Pellam::InputStream<Pellam::ByteString>& in,
                                  std::size_t cap) {
  DecodeOutcome o;
  try {
    while (o.bytes.size() < cap) {
      std::optional<Pellam::ByteString> c = in._read();
      if (!c) break;
      o.bytes.append(c->view());
    }
  } catch (const Pellam::CompressionException& e) {
    o.kind = e.kind();
    o.message = e.what();
  }
  return o;
}

}  // namespace PellamFuzz
