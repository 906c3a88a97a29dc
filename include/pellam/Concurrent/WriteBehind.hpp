// writeBehind: an output stream of byte strings whose chunks a thread of its
// own writes to a sink, in order, while the caller goes on.
//
// For a producer whose own work and its sink's writes are each a large part
// of the time (a parallel decompressor whose output goes to a file): with
// the writes on another thread the two overlap instead of adding up.
//
//   write(chunk)   queues the chunk (kept by reference, not copied) and
//                  returns; it waits while the bytes queued and not yet
//                  written reach `bufferBytes`, or `maxChunks` chunks wait
//                  behind the one being written (a chunk larger than the
//                  buffer is taken once the queue is empty). Memory is
//                  bounded by bufferBytes plus a chunk or two.
//   empty chunk    a flush: it returns once every chunk before it has been
//                  written and the sink has taken the empty chunk itself.
//   std::nullopt   the end: it returns once everything before it and the end
//                  have reached the sink; the thread is gone by then. Writes
//                  after the end are ignored.
//
// The sink is only ever called on the stream's thread. When it throws, the
// thread stops writing and the exception comes out of the caller's next
// write, flush or end (once): nothing is lost and nothing is written twice.
// The chunk the sink threw on counts as taken (as with every library sink);
// the chunks queued behind it stay queued, in order, and go out when the
// caller writes, flushes or ends again.
//
// When the last copy of the stream goes without an end, the chunks still
// queued are written (unless the sink has failed), errors ignored, and the
// thread is joined: no thread outlives the stream. If no thread can be
// started, the stream writes to the sink on the caller's thread.
//
// Threads: like every stream, one thread at a time; the sink runs on the
// stream's own thread only.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/ByteString/ByteString.hpp>
#include <pellam/Internal/Stream.hpp>

#include <cstdint>

namespace Pellam::Concurrent {

// Bytes queued and not yet written before a writer waits, by default: enough
// to cover a few milliseconds of a fast sink.
inline constexpr std::int64_t kWriteBehindBytes = std::int64_t{32} << 20;
// Chunks waiting behind the one being written before a writer waits, by
// default: enough to cover a producer's bursts without holding many small
// chunks (and the blocks under them) at once.
inline constexpr std::int64_t kWriteBehindChunks = 8;

// A stream whose chunks a thread of its own writes to `sink`, in order; the
// caller waits only while `bufferBytes` or `maxChunks` chunks are queued.
OutputStream<ByteString> writeBehind(OutputStream<ByteString> sink,
                                     std::int64_t bufferBytes = kWriteBehindBytes,
                                     std::int64_t maxChunks = kWriteBehindChunks);

}  // namespace Pellam::Concurrent

#pragma GCC visibility pop
