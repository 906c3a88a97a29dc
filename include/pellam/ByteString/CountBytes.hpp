// Counting the occurrences of one byte value in a byte string, many bytes at
// a time (what `wc -l` needs per chunk). A plain function of its arguments;
// thread-safe.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/ByteString/ByteString.hpp>

#include <cstdint>

namespace Pellam::ByteStreams {

// The number of bytes of `bytes` equal to `value`.
std::int64_t countBytes(std::uint8_t value, const ByteString& bytes) noexcept;

}  // namespace Pellam::ByteStreams

#pragma GCC visibility pop
