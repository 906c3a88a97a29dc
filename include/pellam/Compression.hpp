// Compression streams for zstd, xz, bzip2 and lz4, generic compressors and
// decompressors chosen by format, a decompressor that detects the format
// (namespace Pellam::Compression), and the exception and format types that
// the zlib module shares. Each stream runs its own codec and is for one
// thread at a time. Decompressed output is not bounded: cap it with
// throwIfProducesMoreThan for untrusted input.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Internal/Standard.hpp>  // first: a clear message under an older standard

#include <pellam/Compression/CompressionException.hpp>
#include <pellam/Compression/CompressionFormat.hpp>
#include <pellam/Compression/Streams.hpp>

#pragma GCC visibility pop
