// Byte streams: the byte string facility and the operations on streams of
// ByteString chunks (namespace Pellam::ByteStreams): in-memory sources and
// sinks, counters, exact reads, limits, the rate guard, substring search, and
// splitting and joining. ByteString values may cross threads freely; every
// stream made here is for one thread at a time and holds the stream it wraps.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Internal/Standard.hpp>  // first: a clear message under an older standard

#include <pellam/ByteString/ByteString.hpp>
#include <pellam/ByteString/ChunkCursor.hpp>
#include <pellam/ByteString/ChunkLender.hpp>
#include <pellam/ByteString/CountBytes.hpp>
#include <pellam/ByteString/Counters.hpp>
#include <pellam/ByteString/Exceptions.hpp>
#include <pellam/ByteString/Limits.hpp>
#include <pellam/ByteString/RateGuard.hpp>
#include <pellam/ByteString/Reading.hpp>
#include <pellam/ByteString/Search.hpp>
#include <pellam/ByteString/Sources.hpp>
#include <pellam/ByteString/Split.hpp>

#pragma GCC visibility pop
