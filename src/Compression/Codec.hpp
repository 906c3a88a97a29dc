// The compression module's side of the codec shape (../Codec/Codec.hpp):
// the decoders of its formats. Its encoders and decoders are steps of the
// shared drivers, named here as they are there. Private to the library.
#pragma once

#include <memory>

#include "../Codec/Codec.hpp"

namespace Pellam::Compression::detail {

using namespace Pellam::Codec::detail;

std::unique_ptr<Decoder> makeZstdDecoder();
// threads above 1: liblzma's threaded decoder, which decodes the blocks of
// a stream (as xz -T writes them, their sizes in their headers) in parallel.
std::unique_ptr<Decoder> makeXzDecoder(int threads = 1);
std::unique_ptr<Decoder> makeBzip2Decoder();
std::unique_ptr<Decoder> makeLz4Decoder();

}  // namespace Pellam::Compression::detail
