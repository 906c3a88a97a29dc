// Arrays (Vector, MVector) and the streams that read, write, collect and
// chunk them.
#pragma once

#include <pellam/Vector/Vector.hpp>
#include <pellam/Vector/VectorFillInfo.hpp>
#include <pellam/Vector/VectorOutputStream.hpp>
#include <pellam/Vector/VectorStreams.hpp>
