// Channels, the streams over them, and the concurrent merge of input streams
// (namespace Pellam::Concurrent). A channel is safe for any number of
// threads; the streams over it, like every stream, are for one thread at a
// time. concurrentMerge and writeBehind are the operations that start threads of
// their own.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Internal/Standard.hpp>  // first: a clear message under an older standard

#include <pellam/Concurrent/Chan.hpp>
#include <pellam/Concurrent/ChanStreams.hpp>
#include <pellam/Concurrent/ConcurrentMerge.hpp>
#include <pellam/Concurrent/WriteBehind.hpp>

#pragma GCC visibility pop
