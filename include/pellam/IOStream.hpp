// Bridges between Pellam byte streams and standard iostreams (namespace
// Pellam::IOStream, and the stream buffers in Pellam). The caller keeps
// owning the iostreams it passes in; everything is for one thread at a time.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Internal/Standard.hpp>  // first: a clear message under an older standard

#include <pellam/IOStream/IOStreams.hpp>

#pragma GCC visibility pop
