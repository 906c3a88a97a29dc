// The two inflate backends on the same chunks: zlib's (checked against zlib
// itself by checkInflate) and ISA-L's must hand out the same bytes and end
// with the same exception kind. The allowances concern corrupt deflate data
// only: ISA-L checks Huffman tables differently (less strictly in places,
// so it may decode some wrong bytes before it stops; sooner in others, as an
// empty code length code), so where one fails with CorruptData the other
// fails with CorruptData, or with Truncated when the input ends before it
// saw the damage, and the shorter output is a prefix of the longer. Output
// stops at the cap on both sides.
#pragma once

#include <pellam/Zlib/Compression.hpp>

#include "FuzzInput.hpp"
#include "InflateReference.hpp"

namespace PellamFuzz {

struct BackendRun {
  std::string output;
  std::optional<Pellam::ZlibException::Kind> error;
  bool capped = false;
};

inline BackendRun runBackend(int windowBits, Pellam::Zlib::InflateBackend backend,
                             const std::vector<Pellam::ByteString>& chunks, std::size_t cap) {
  auto in = sourceOf(chunks);
  auto stream = windowBits > 15 ? Pellam::Zlib::gunzip(std::move(in), backend)
                                : Pellam::Zlib::decompress(std::move(in), backend);
  BackendRun run;
  try {
    while (run.output.size() < cap) {
      std::optional<Pellam::ByteString> chunk = stream._read();
      if (!chunk) break;
      run.output.append(chunk->view());
    }
  } catch (const Pellam::ZlibException& e) {
    run.error = e.kind();
  }
  if (run.output.size() >= cap) {
    run.output.resize(cap);
    run.capped = true;
  }
  return run;
}

inline void compareBackends(int windowBits, const std::uint8_t* data, std::size_t size,
                            std::size_t cap = std::size_t{1} << 20) {
  using Pellam::Zlib::InflateBackend;
  if (!Pellam::Zlib::inflateBackendAvailable(InflateBackend::isal)) return;
  const ChunkedInput input = chunkInput(data, size);
  const BackendRun z = runBackend(windowBits, InflateBackend::zlib, input.chunks, cap);
  const BackendRun i = runBackend(windowBits, InflateBackend::isal, input.chunks, cap);
  const std::string detail = "zlib " + std::to_string(z.output.size()) + " bytes, error " +
                             kindName(z.error) + (z.capped ? " (capped)" : "") + "; isal " +
                             std::to_string(i.output.size()) + " bytes, error " +
                             kindName(i.error) + (i.capped ? " (capped)" : "");
  const std::size_t n = std::min(z.output.size(), i.output.size());
  const bool prefix = z.output.compare(0, n, i.output, 0, n) == 0;
  if (z.capped || i.capped) {
    fuzzCheck(prefix, "the backends' outputs differ before the cap", detail);
    return;
  }
  using Kind = Pellam::ZlibException::Kind;
  const bool corrupt = z.error == Kind::CorruptData || i.error == Kind::CorruptData;
  const bool damagedAtTheEnd =
      corrupt && (z.error == Kind::Truncated || i.error == Kind::Truncated);
  fuzzCheck(z.error == i.error || damagedAtTheEnd, "the backends end with different error kinds",
            detail);
  if (corrupt) {
    fuzzCheck(prefix, "on corrupt data one backend's output is not a prefix of the other's",
              detail);
  } else {
    fuzzCheck(z.output == i.output, "the backends decode different bytes", detail);
  }
}

}  // namespace PellamFuzz
