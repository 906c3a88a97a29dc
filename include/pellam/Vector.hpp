// Arrays (Vector, MVector) and the streams that read, write, collect and
// chunk them (namespace Pellam::VectorStreams). A Vector may be read from any
// number of threads; an MVector and every stream are for one at a time.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Internal/Standard.hpp>  // first: a clear message under an older standard

#include <pellam/Vector/Vector.hpp>
#include <pellam/Vector/VectorFillInfo.hpp>
#include <pellam/Vector/VectorOutputStream.hpp>
#include <pellam/Vector/VectorStreams.hpp>

#pragma GCC visibility pop
