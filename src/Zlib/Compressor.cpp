// compress and gzip: the shared compressor stream over zlib's deflate (the
// stream keeps the sink-failure rule, see Compression/EncoderStream.cpp).
#include "Compressor.hpp"

#include <pellam/Zlib/Compression.hpp>

#include "ZlibStream.hpp"

namespace Pellam::Zlib {

namespace detail {

OutputStream<ByteString> compressorOver(int windowBits, CompressionLevel level,
                                        OutputStream<ByteString> out) {
  auto encoder = std::make_unique<Codec::detail::StepEncoder>(
      std::make_unique<DeflateStep>(effectiveLevel(level), windowBits));
  return Codec::detail::encoderStream(std::move(encoder), std::move(out));
}

}  // namespace detail

OutputStream<ByteString> compress(CompressionLevel level, OutputStream<ByteString> out) {
  return detail::compressorOver(compressBits, level, std::move(out));
}

OutputStream<ByteString> gzip(CompressionLevel level, OutputStream<ByteString> out) {
  return detail::compressorOver(gzipBits, level, std::move(out));
}

}  // namespace Pellam::Zlib
