// Handles over byte streams, for code written against Handle.
//
// inputStreamToHandle, outputStreamToHandle and streamPairToHandle wrap an
// InputStream<ByteString>, an OutputStream<ByteString>, or one of each in a
// new unbuffered Handle, named "*input-stream*", "*output-stream*" and
// "*stream*". The handle runs over the devices of
// pellam/Internal/Device/StreamDevices.hpp: reading the handle reads the
// stream (an empty chunk in the middle is a flush and is skipped; the handle
// sees end of input only at the stream's end), writing the handle writes
// copies of the written bytes to the stream, and closing the handle writes
// end of stream to the output stream (the input stream is left as it is).
// Reading the handle of an output stream, or writing the handle of an input
// stream, throws the Unsupported handle error.
//
// Threads: each stream is wrapped with its own locking wrapper, one per
// direction, in addition to the handle's own locks; the handle may be used
// from any thread.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/ByteString/ByteString.hpp>
#include <pellam/Handle/Handle.hpp>
#include <pellam/Internal/Stream.hpp>

namespace Pellam::HandleStreams {

// Each makes a new open handle and reads or writes nothing yet; exceptions of
// the streams reach the caller of the handle's operation.
Handle inputStreamToHandle(InputStream<ByteString> in);
Handle outputStreamToHandle(OutputStream<ByteString> out);
Handle streamPairToHandle(InputStream<ByteString> in, OutputStream<ByteString> out);

}  // namespace Pellam::HandleStreams

#pragma GCC visibility pop
