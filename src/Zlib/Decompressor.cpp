// decompress and gunzip: the shared decompressor stream (see
// Compression/DecoderStream.cpp) over the inflate backend.
#include <pellam/Zlib/Compression.hpp>

#include "InflaterBackend.hpp"
#include "ZlibStream.hpp"

namespace Pellam::Zlib {

namespace detail {

std::unique_ptr<Compression::detail::Decoder> makeInflater(int windowBits) {
  return std::make_unique<Compression::detail::DecoderOf<Inflater>>(windowBits);
}

}  // namespace detail

InputStream<ByteString> decompress(InputStream<ByteString> in) {
  return Compression::detail::decoderStream(detail::makeInflater(compressBits), std::move(in));
}

InputStream<ByteString> gunzip(InputStream<ByteString> in) {
  return Compression::detail::decoderStream(detail::makeInflater(gzipBits), std::move(in));
}

}  // namespace Pellam::Zlib
