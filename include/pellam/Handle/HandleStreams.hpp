// Byte streams over handles, and the process's standard streams.
//
// handleToInputStream reads a handle in chunks of at most 32752 bytes; each
// read returns as soon as the handle has some bytes, chunks are never empty,
// and the end of the handle's input ends the stream for good (pushed-back
// chunks are still returned first). handleToOutputStream writes each chunk
// to the handle; an empty chunk flushes the handle, and so does end of
// stream, after which the stream ignores every write (also when that flush
// threw: then what the failure left pending in the handle goes out at the
// handle's next flush or at its close). Neither stream ever
// closes its handle: the handle's owner does that. Both handleToInputStream
// and stdIn() lend their chunks to a ChunkCursor (ByteString/ChunkCursor.hpp),
// so splitting and parsing them cut each chunk in place; stdIn() holds its
// lock over one look-and-consume, and over all the looks of a piece that a
// splitter or readExactly takes across chunks.
//
// stdIn(), stdOut() and stdErr() are the process-wide streams over the
// standard handles (the C names stdin, stdout and stderr are macros). Each
// is made on first use, thread-safely, and shared by every caller; each
// serialises its operations with a mutex of its own, so a chunk written by
// one thread is never interleaved with another's. Writing end of stream to
// stdOut() or stdErr() flushes the handle once and closes that stream for
// the rest of the process: later writes are dropped.
//
// Threads: the streams of handleToInputStream / handleToOutputStream are for
// one thread at a time (their handle is thread-safe; their own state is not).
#pragma once
#pragma GCC visibility push(default)

#include <pellam/ByteString/ByteString.hpp>
#include <pellam/Handle/Handle.hpp>
#include <pellam/Internal/ChunkSize.hpp>
#include <pellam/Internal/Stream.hpp>

#include <cstdint>

namespace Pellam::HandleStreams {

// The chunk size read from handles.
inline constexpr std::int64_t handleChunkSize = standardChunkSize;

// Reads h with readSome(handleChunkSize); the handle's errors pass through.
InputStream<ByteString> handleToInputStream(Handle h);
// Writes each chunk with h.write (an empty one and the end: h.flush()).
OutputStream<ByteString> handleToOutputStream(Handle h);

// The shared streams over the standard handles (see above).
InputStream<ByteString> stdIn();
OutputStream<ByteString> stdOut();
OutputStream<ByteString> stdErr();

}  // namespace Pellam::HandleStreams

#pragma GCC visibility pop
