// The two inflate backends on the same chunks: zlib's (checked against zlib
// itself by checkInflate) and ISA-L's must hand out the same bytes and end
// with the same exception kind (ISA-L's backend takes zlib's verdict on a
// member that goes wrong). The allowance concerns corrupt deflate data only:
// ISA-L checks Huffman tables differently (less strictly in places, so it
// may decode some wrong bytes before it stops; sooner in others, as an
// empty code length code), so the shorter output is a prefix of the longer.
// Output stops at the cap on both sides.
#pragma once

#include <pellam/Zlib/Compression.hpp>

#include "FuzzInput.hpp"
#include "InflateReference.hpp"

namespace PellamFuzz {

inline DecodeRun runBackend(int windowBits, Pellam::Zlib::InflateBackend backend,
                            const std::vector<Pellam::ByteString>& chunks, std::size_t cap) {
  auto in = Pellam::List::fromList(chunks);
  auto stream = windowBits > 15 ? Pellam::Zlib::gunzip(std::move(in), backend)
                                : Pellam::Zlib::decompress(std::move(in), backend);
  return readCapped(stream, cap);
}

inline void compareBackends(int windowBits, const std::uint8_t* data, std::size_t size,
                            std::size_t cap = std::size_t{1} << 20) {
  using Pellam::Zlib::InflateBackend;
  if (!Pellam::Zlib::inflateBackendAvailable(InflateBackend::isal)) return;
  const ChunkedInput input = chunkInput(data, size);
  const DecodeRun z = runBackend(windowBits, InflateBackend::zlib, input.chunks, cap);
  const DecodeRun i = runBackend(windowBits, InflateBackend::isal, input.chunks, cap);
  const std::string detail = "zlib " + describeRun(z.output.size(), z.error, z.capped) + "; isal " +
                             describeRun(i.output.size(), i.error, i.capped);
  const std::size_t n = std::min(z.output.size(), i.output.size());
  const bool prefix = z.output.compare(0, n, i.output, 0, n) == 0;
  if (z.capped || i.capped) {
    fuzzCheck(prefix, "the backends' outputs differ before the cap", detail);
    return;
  }
  using Kind = Pellam::ZlibException::Kind;
  const bool corrupt = z.error == Kind::CorruptData || i.error == Kind::CorruptData;
  fuzzCheck(z.error == i.error, "the backends end with different error kinds", detail);
  if (corrupt) {
    fuzzCheck(prefix, "on corrupt data one backend's output is not a prefix of the other's",
              detail);
  } else {
    fuzzCheck(z.output == i.output, "the backends decode different bytes", detail);
  }
}

}  // namespace PellamFuzz
