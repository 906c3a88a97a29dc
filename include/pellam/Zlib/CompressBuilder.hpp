// Compressing builder streams: an OutputStream<Builder> whose builders are
// rendered into one reused 32752-byte buffer, deflated (zlib format for
// compressBuilder, gzip for gzipBuilder) and handed on to `out` as builders.
// Compressed chunks of up to 8160 bytes reach `out` as builders that copy
// them into out's buffer; longer ones are handed over whole. A flush builder
// written here flushes the buffer and zlib and reaches `out` as a flush
// builder; end of stream finishes the compressed stream and reaches `out`
// once, after the last compressed builder.
//
// Failures: every layer keeps one rule, so `out` is offered every compressed
// builder once and in order even when its write throws: the write that threw
// has taken its value (the builder `out` threw on is not offered again), and
// what it interrupted is completed by the next write (a failed end by a
// further end). A writer that catches the exception and carries on therefore
// produces a whole compressed stream.
//
// Each call starts its own zlib stream; nothing is written at creation.
// Threads: one thread at a time.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Builder/Builder.hpp>
#include <pellam/Internal/ChunkSize.hpp>
#include <pellam/Internal/Stream.hpp>
#include <pellam/Zlib/CompressionLevel.hpp>

namespace Pellam::Zlib {

// A builder sink deflating in the zlib / gzip format at `level` (clamped to
// 0..9) into out; zlib failures throw ZlibException.
OutputStream<Builder> compressBuilder(CompressionLevel level, OutputStream<Builder> out);
OutputStream<Builder> gzipBuilder(CompressionLevel level, OutputStream<Builder> out);

namespace detail {
// The chunk-to-builder adapter in front of `out` (exposed for its tests).
OutputStream<ByteString> chunksAsBuilders(OutputStream<Builder> out);
inline constexpr std::int64_t kCopyChunkLimit = 8160;
inline constexpr std::int64_t kBuilderBufferSize = standardChunkSize;
}  // namespace detail

}  // namespace Pellam::Zlib

#pragma GCC visibility pop
