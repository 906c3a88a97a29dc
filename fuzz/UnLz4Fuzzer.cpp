// unlz4 of arbitrary bytes against the library's own decoder (see FrameTarget.hpp).
#include "FrameTarget.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  PellamFuzz::checkFrames([](auto in) { return Pellam::Compression::unlz4(std::move(in)); },
                          PellamFuzz::referenceLz4, data, size);
  return 0;
}
