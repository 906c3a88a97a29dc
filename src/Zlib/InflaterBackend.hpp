// Where decompress, gunzip and the detecting decompressor get their
// inflater: the one place that chooses the inflate implementation. zlib's
// (detail::InflateStep) is always there; Intel ISA-L's
// (detail::IsalInflateStep) where the library was built with it
// (PELLAM_HAVE_ISAL), and then the default. Each is a decode step of the
// shared frame decoder (Codec/Codec.hpp); both behave the same (the same
// output, chunk boundaries aside, and the same exception kinds).
#pragma once

#include <memory>
#include <pellam/Zlib/Compression.hpp>

#include "../Codec/Codec.hpp"

namespace Pellam::Zlib::detail {

inline constexpr InflateBackend kDefaultInflateBackend =
    PELLAM_HAVE_ISAL ? InflateBackend::isal : InflateBackend::zlib;

// A fresh decoder for zlib (compressBits) or gzip (gzipBits) input, the
// end of gzip input judged by `ends`; a backend this build lacks gives
// zlib's.
std::unique_ptr<Codec::detail::Decoder> makeInflater(
    int windowBits, InflateBackend backend = kDefaultInflateBackend,
    GzipEnds ends = GzipEnds::strict);

}  // namespace Pellam::Zlib::detail
