// Tracing wrappers that report every operation on a stream to a debug sink
// (namespace Pellam::Debug). They add no locking: a sink shared by several
// threads must be made safe for that.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Internal/Standard.hpp>  // first: a clear message under an older standard

#include <pellam/Debug/Condense.hpp>
#include <pellam/Debug/Debug.hpp>

#pragma GCC visibility pop
