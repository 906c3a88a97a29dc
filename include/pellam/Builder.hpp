// The builder facility and the streams that render builders into byte chunks
// (namespace Pellam::BuilderStreams). Builders are immutable values, safe to
// share across threads; a builder stream is for one thread at a time.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Internal/Standard.hpp>  // first: a clear message under an older standard

#include <pellam/Builder/Builder.hpp>
#include <pellam/Builder/BuilderStreams.hpp>

#pragma GCC visibility pop
