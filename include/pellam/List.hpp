// Streams to and from in-memory lists (std::vector; namespace Pellam::List).
// The streams are for one thread at a time; listOutputStream's result action
// may run in another thread than the writes.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Internal/Standard.hpp>  // first: a clear message under an older standard

#include <pellam/List/List.hpp>

#pragma GCC visibility pop
