// Channels, the streams over them, and the concurrent merge of input streams
// (namespace Pellam::Concurrent). A channel is safe for any number of
// threads; the streams over it, like every stream, are for one thread at a
// time. concurrentMerge is the one operation that starts threads of its own.
// (writeBehind, a stream of byte strings written on a thread of its own, is
// in pellam/Concurrent/WriteBehind.hpp: it builds on byte strings.)
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Internal/Standard.hpp>  // first: a clear message under an older standard

#include <pellam/Concurrent/Chan.hpp>
#include <pellam/Concurrent/ChanStreams.hpp>
#include <pellam/Concurrent/ConcurrentMerge.hpp>

#pragma GCC visibility pop
