// gunzip of arbitrary bytes, multi-member files included, against zlib
// itself (see InflateTarget.hpp).
#include "InflateTarget.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  PellamFuzz::checkInflate(
      Pellam::gzipBits, [](auto in) { return Pellam::Zlib::gunzip(std::move(in)); }, data, size);
  return 0;
}
