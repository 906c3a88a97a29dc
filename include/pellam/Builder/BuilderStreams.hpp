// Builder streams: an OutputStream<Builder> in front of a byte sink. The
// builders written to it are rendered one after another into a buffer, and
// the filled part of the buffer reaches the sink as one chunk only when the
// buffer is full, when a builder hands over a byte string of its own, when a
// builder asks for a flush (Builder::flush(): the pending bytes, then an
// empty chunk), or at end of stream. Many small builders so become few large
// chunks; bytes written but not yet flushed stay in the buffer. A small
// builder (at most two pieces of bytes or decimal integers) that fits the
// free room is rendered by the write itself, in the writer's code, with no
// call into the stream; what reaches the sink is the same either way.
//
// Chunks are views of the buffer, never copies. With builderStream and
// builderStreamWith(freshBufferStrategy(...)) a chunk stays valid for as long
// as it is held. unsafeBuilderStream writes every chunk into the same
// memory: a chunk is valid only until the sink's write returns, so the sink
// must consume or copy it there.
//
// End of stream is passed on once; writes after it are ignored. Exceptions
// from a builder step, the strategy or the sink reach the writer.
//
// Failures: a write that throws has taken its value. When the sink throws,
// the chunk it was offered counts as taken and is never offered again; what
// of the builder had not been offered yet (the rest of its bytes, a byte
// string it inserts, a flush) goes out first, in order, on the next write,
// so a writer that catches and carries on loses nothing and duplicates
// nothing. A failed end of stream is completed by the next write (its value
// is ignored); while the sink's write of end of stream itself throws, each
// later write offers it again, so that a stream below that took it can
// complete it (the library's streams ignore an end after a complete one).
// A builder whose own step throws is taken too: the bytes it had rendered
// and not passed on are dropped; the bytes of earlier builders stay pending.
//
// Threads: one thread at a time (wrap with lockingOutputStream to share).
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Builder/Builder.hpp>
#include <pellam/Internal/Function.hpp>
#include <pellam/Internal/Stream.hpp>

namespace Pellam::BuilderStreams {

// Fresh buffers of defaultBufferSize bytes. Writes nothing to out until a
// buffer fills, a builder flushes or inserts, or end of stream arrives.
OutputStream<Builder> builderStream(OutputStream<ByteString> out);

// The same with buffers from `strategy` (freshBufferStrategy keeps every
// chunk valid; reuseBufferStrategy makes it valid only until the next one).
OutputStream<Builder> builderStreamWith(BufferAllocStrategy strategy, OutputStream<ByteString> out);

// One buffer from `firstBuffer`, reused for every chunk while it is large
// enough (see above for what that means for the sink).
OutputStream<Builder> unsafeBuilderStream(Internal::Function<BuilderBuffer()> firstBuffer,
                                          OutputStream<ByteString> out);

}  // namespace Pellam::BuilderStreams

#pragma GCC visibility pop
