// An input rate guard: reading fails with RateTooSlowException when the data
// arrive more slowly than a minimum average rate, once a grace period is over.
//
// The rate is every byte counted since the guard was made (the chunk just
// read included, bytes pushed back excluded) divided by the time since the
// grace period ended; it is tested only once more than grace + 1 seconds have
// passed, so the divisor is always above one second. Time is taken from a
// monotonic clock: a wall clock that is set back or forward would make the
// guard throw, or never throw, wrongly.
//
// The guard owns its start time and byte count and holds the wrapped stream;
// it has no push-back list of its own (a chunk pushed back goes into the
// wrapped stream). It lends the chunks of the wrapped stream to a
// ChunkCursor: a look is tested as a read is (and throws as a read does),
// and the bytes it takes are counted. One thread at a time.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/ByteString/ByteString.hpp>
#include <pellam/ByteString/Exceptions.hpp>
#include <pellam/Internal/Function.hpp>
#include <pellam/Internal/Stream.hpp>

#include <cstdint>

namespace Pellam::ByteStreams {

// Runs action once now and again after every chunk that passes (not for end
// of stream, not for a chunk that makes the read throw). minRate is in bytes
// per second, graceSeconds in whole seconds. A chunk that makes the read
// throw is lost to the caller; the stream can still be read afterwards.
InputStream<ByteString> throwIfTooSlow(Internal::Function<void()> action, double minRate,
                                       std::int64_t graceSeconds, InputStream<ByteString> in);

namespace detail {
// The same guard over a given clock, which returns monotonic seconds.
InputStream<ByteString> throwIfTooSlow(Internal::Function<double()> clock,
                                       Internal::Function<void()> action, double minRate,
                                       std::int64_t graceSeconds, InputStream<ByteString> in);
}  // namespace detail

}  // namespace Pellam::ByteStreams

#pragma GCC visibility pop
