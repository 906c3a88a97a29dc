// The library's standard chunk size, defined once.
//
// Handles read in chunks of this size, stream devices lend buffers of it,
// and builders and the standard streams render into buffers of it; the
// public names of those sizes (handleChunkSize, standardDeviceBlockSize,
// IOStream::defaultChunkSize, defaultBufferSize, ...) are aliases of this one.
//
// Why 32 KiB less 16: a heap block of this size plus the allocator's own
// header (16 bytes for glibc's malloc on 64-bit systems) takes exactly 32
// KiB, so a buffer never spills into a larger size class.
//
// Threads: a constant.
#pragma once
#pragma GCC visibility push(default)

#include <cstdint>

namespace Pellam {

// 32752 bytes: 32 KiB less 16.
inline constexpr std::int64_t standardChunkSize = 32752;

}  // namespace Pellam

#pragma GCC visibility pop
