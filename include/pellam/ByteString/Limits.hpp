// Byte-count limits on byte streams.
//
// Input side: takeBytes, takeBytesPrime and takeExactly pass on at most n
// bytes and then report end of stream, cutting the chunk that crosses the
// limit and pushing its excess back into the source; throwIfProducesMoreThan
// lets n bytes through and throws on more. These wrappers have no push-back
// list of their own: a chunk pushed back goes into the source and raises the
// remaining allowance by its length, so they never end for good on their own.
//
// Output side: giveBytes passes on at most n bytes and drops the rest
// silently; giveExactly insists on exactly n bytes before end of stream;
// throwIfConsumesMoreThan throws when a write would pass n. They pass end of
// stream on at most once and ignore every write after it.
//
// Each wrapper owns its remaining count and holds the stream it wraps; all are
// for one thread at a time. Making one reads or writes nothing.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/ByteString/ByteString.hpp>
#include <pellam/ByteString/Exceptions.hpp>
#include <pellam/Internal/Function.hpp>
#include <pellam/Internal/Stream.hpp>

#include <cstdint>
#include <optional>

namespace Pellam::ByteStreams {

// What a limited input returns in place of a chunk when its source ends early.
using EndAction = Internal::Function<std::optional<ByteString>()>;

// At most n bytes of in; when in ends early, the result of onEnd (run on every
// such read) is returned instead.
InputStream<ByteString> takeBytesPrime(std::int64_t n, EndAction onEnd, InputStream<ByteString> in);

// At most n bytes of in; ends early if in does.
InputStream<ByteString> takeBytes(std::int64_t n, InputStream<ByteString> in);

// Exactly n bytes of in: throws ReadTooShortException carrying n if in ends
// before they have been passed on.
InputStream<ByteString> takeExactly(std::int64_t n, InputStream<ByteString> in);

// n bytes pass; the first read that finds a non-empty chunk after them throws
// TooManyBytesReadException (and drops that chunk). A source of exactly n
// bytes ends normally.
InputStream<ByteString> throwIfProducesMoreThan(std::int64_t n, InputStream<ByteString> in);

// The first n bytes written go to out; the rest is dropped without a word.
// Empty chunks are always passed on.
OutputStream<ByteString> giveBytes(std::int64_t n, OutputStream<ByteString> out);

// A write that would pass n bytes throws TooManyBytesWrittenException and
// writes nothing; end of stream before n bytes throws
// TooFewBytesWrittenException and is not passed on (the stream is closed).
OutputStream<ByteString> giveExactly(std::int64_t n, OutputStream<ByteString> out);

// As giveExactly, but end of stream is always passed on.
OutputStream<ByteString> throwIfConsumesMoreThan(std::int64_t n, OutputStream<ByteString> out);

}  // namespace Pellam::ByteStreams

#pragma GCC visibility pop
