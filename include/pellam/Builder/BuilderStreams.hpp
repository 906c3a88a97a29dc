// Builder streams: an OutputStream<Builder> in front of a byte sink. The
// builders written to it are rendered one after another into a buffer, and
// the filled part of the buffer reaches the sink as one chunk only when the
// buffer is full, when a builder hands over a byte string of its own, when a
// builder asks for a flush (Builder::flush(): the pending bytes, then an
// empty chunk), or at end of stream. Many small builders so become few large
// chunks; bytes written but not yet flushed stay in the buffer.
//
// Chunks are views of the buffer, never copies. With builderStream and
// builderStreamWith(freshBufferStrategy(...)) a chunk stays valid for as long
// as it is held. unsafeBuilderStream writes every chunk into the same
// memory: a chunk is valid only until the sink's write returns, so the sink
// must consume or copy it there.
//
// End of stream is passed on once; writes after it are ignored. Exceptions
// from a builder step, the strategy or the sink reach the writer; the
// pending bytes are then those kept before the failed write.
//
// Threads: one thread at a time (wrap with lockingOutputStream to share).
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Builder/Builder.hpp>
#include <pellam/Internal/Stream.hpp>

#include <functional>

namespace Pellam::BuilderStreams {

// Fresh buffers of defaultBufferSize bytes. Writes nothing to out until a
// buffer fills, a builder flushes or inserts, or end of stream arrives.
OutputStream<Builder> builderStream(OutputStream<ByteString> out);

// The same with buffers from `strategy` (freshBufferStrategy keeps every
// chunk valid; reuseBufferStrategy makes it valid only until the next one).
OutputStream<Builder> builderStreamWith(BufferAllocStrategy strategy, OutputStream<ByteString> out);

// One buffer from `firstBuffer`, reused for every chunk while it is large
// enough (see above for what that means for the sink).
OutputStream<Builder> unsafeBuilderStream(std::function<BuilderBuffer()> firstBuffer,
                                          OutputStream<ByteString> out);

}  // namespace Pellam::BuilderStreams

#pragma GCC visibility pop
