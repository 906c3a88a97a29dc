// decompress of arbitrary bytes against zlib itself (see InflateTarget.hpp).
#include "InflateTarget.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  PellamFuzz::checkInflate(
      Pellam::compressBits, [](auto in) { return Pellam::Zlib::decompress(std::move(in)); }, data,
      size);
  return 0;
}
