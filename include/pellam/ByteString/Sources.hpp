// Byte streams over in-memory bytes, and a sink for a lazy byte string.
//
// The streams made here own the bytes they read out (a ByteString shares its
// storage, so nothing is copied) and have the usual push-back list and sticky
// end of stream. They are for one thread at a time.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/ByteString/ByteString.hpp>
#include <pellam/Internal/Stream.hpp>

namespace Pellam::ByteStreams {

// One chunk, bs itself (also when it is empty), then end of stream.
InputStream<ByteString> fromByteString(ByteString bs);

// The chunks of lbs in order, never an empty one. Each chunk is produced when
// the stream is read, not when it is made.
InputStream<ByteString> fromLazyByteString(LazyByteString lbs);

// Writes every chunk of lbs to out as a present value; never writes end of
// stream, so out stays open.
void writeLazyByteString(const LazyByteString& lbs, const OutputStream<ByteString>& out);

}  // namespace Pellam::ByteStreams

#pragma GCC visibility pop
