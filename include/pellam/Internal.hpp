// The stream core: stream types, primitive operations, generators and consumers
// (namespace Pellam::Internal). A stream is a shared handle whose state lives
// as long as any copy; streams are for one thread at a time unless wrapped by
// lockingInputStream / lockingOutputStream. The protocol for readers that
// use part of a byte chunk and leave the rest in the stream, ChunkCursor, is
// the byte-string module's (ByteString/ChunkCursor.hpp).
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Internal/Standard.hpp>  // first: a clear message under an older standard

#include <pellam/Internal/Consumer.hpp>
#include <pellam/Internal/Generator.hpp>
#include <pellam/Internal/Locking.hpp>
#include <pellam/Internal/Primitives.hpp>
#include <pellam/Internal/Stream.hpp>

#pragma GCC visibility pop
