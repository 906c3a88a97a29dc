// zlib and gzip compression streams, compression levels, and the
// compressing builder streams.
#pragma once

#include <pellam/Zlib/CompressBuilder.hpp>
#include <pellam/Zlib/Compression.hpp>
#include <pellam/Zlib/CompressionLevel.hpp>
#include <pellam/Zlib/ZlibException.hpp>
