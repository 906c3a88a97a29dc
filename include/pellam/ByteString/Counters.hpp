// Byte counters for both directions.
//
// countInput wraps an input stream and counts the bytes read through it,
// less the bytes pushed back; its counter is cumulative. countOutput wraps an
// output stream and counts the bytes written to it; its counter takes the
// count and resets it to 0 in one atomic step, so each call gives the bytes
// written since the previous one, and it may be called from another thread
// than the writer. The streams themselves are for one thread at a time.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/ByteString/ByteString.hpp>
#include <pellam/Internal/Function.hpp>
#include <pellam/Internal/Stream.hpp>

#include <cstdint>
#include <utility>

namespace Pellam::ByteStreams {

// The wrapper has no push-back list of its own: a chunk pushed back goes into
// in, and its length comes off the count. It lends the chunks of in to a
// ChunkCursor: a reader of part of a chunk cuts it where it lies, and what it
// takes is counted.
std::pair<InputStream<ByteString>, Internal::Function<std::int64_t()>> countInput(
    InputStream<ByteString> in);

// Every chunk written is counted (empty ones too) and passed on; end of stream
// is passed on once and every write after it is ignored.
std::pair<OutputStream<ByteString>, Internal::Function<std::int64_t()>> countOutput(
    OutputStream<ByteString> out);

}  // namespace Pellam::ByteStreams

#pragma GCC visibility pop
