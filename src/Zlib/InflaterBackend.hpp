// Where decompress and gunzip get their inflater: the one place that chooses
// the inflate implementation. Today it is zlib's (detail::Inflater); another
// backend is any class with the same four members (feed, pop, takePending,
// finish, see Compression/Codec.hpp), wrapped as DecoderOf<Backend>, and
// chosen here (a build option, a run-time switch for tests and fuzzers).
#pragma once

#include <memory>

#include "../Compression/Codec.hpp"

namespace Pellam::Zlib::detail {

// A fresh decoder for zlib (compressBits) or gzip (gzipBits) input.
std::unique_ptr<Compression::detail::Decoder> makeInflater(int windowBits);

}  // namespace Pellam::Zlib::detail
