// zlib and gzip compression streams, compression levels, and the
// compressing builder streams (namespace Pellam::Zlib). Each stream runs its
// own zlib stream and is for one thread at a time. Decompressed output is
// not bounded: cap it with throwIfProducesMoreThan for untrusted input.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Internal/Standard.hpp>  // first: a clear message under an older standard

#include <pellam/Zlib/CompressBuilder.hpp>
#include <pellam/Zlib/Compression.hpp>
#include <pellam/Zlib/CompressionLevel.hpp>
#include <pellam/Zlib/GzipIndex.hpp>
#include <pellam/Zlib/ParallelCompression.hpp>
#include <pellam/Zlib/ZlibException.hpp>

#pragma GCC visibility pop
