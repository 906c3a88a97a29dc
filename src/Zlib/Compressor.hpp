// The compressor behind compress, gzip and the compressing builder streams.
#pragma once

#include <pellam/Zlib/Compression.hpp>

namespace Pellam::Zlib::detail {

OutputStream<ByteString> compressorOver(int windowBits, CompressionLevel level,
                                        OutputStream<ByteString> out);

}  // namespace Pellam::Zlib::detail
