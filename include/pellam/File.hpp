// Scoped byte streams over files (namespace Pellam::File): the file is open
// only while the caller's function runs, and closed on every way out.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Internal/Standard.hpp>  // first: a clear message under an older standard

#include <pellam/File/FileStreams.hpp>

#pragma GCC visibility pop
