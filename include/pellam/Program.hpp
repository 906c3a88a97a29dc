// Whole programs (namespace Pellam::Program): runMain, a main that flushes
// standard output, ends quietly when its reader has gone and reports any
// other failure as "program: message" with a non-zero status, for main's
// thread; and usableCores, the CPUs the process may run on.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Internal/Standard.hpp>  // first: a clear message under an older standard

#include <pellam/Program/RunMain.hpp>
#include <pellam/Program/UsableCores.hpp>

#pragma GCC visibility pop
