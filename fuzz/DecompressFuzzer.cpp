// decompress of arbitrary bytes: the zlib backend against zlib itself (see
// InflateTarget.hpp), then ISA-L against zlib (BackendCompare.hpp).
#include "BackendCompare.hpp"
#include "InflateTarget.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using Pellam::Zlib::InflateBackend;
  PellamFuzz::checkInflate(
      Pellam::compressBits,
      [](auto in) { return Pellam::Zlib::decompress(std::move(in), InflateBackend::zlib); }, data,
      size);
  PellamFuzz::compareBackends(Pellam::compressBits, data, size);
  return 0;
}
