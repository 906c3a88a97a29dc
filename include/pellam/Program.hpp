// Whole programs (namespace Pellam::Program): runMain, a main that flushes
// standard output, ends quietly when its reader has gone and reports any
// other failure as "program: message" with a non-zero status. For main's
// thread.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Program/RunMain.hpp>

#pragma GCC visibility pop
