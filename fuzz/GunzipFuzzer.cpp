// gunzip of arbitrary bytes, multi-member files included: the zlib backend
// against zlib itself (see InflateTarget.hpp), then ISA-L against zlib
// (BackendCompare.hpp).
#include "BackendCompare.hpp"
#include "InflateTarget.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using Pellam::Zlib::InflateBackend;
  PellamFuzz::checkInflate(
      Pellam::gzipBits,
      [](auto in) { return Pellam::Zlib::gunzip(std::move(in), InflateBackend::zlib); }, data,
      size);
  PellamFuzz::compareBackends(Pellam::gzipBits, data, size);
  return 0;
}
