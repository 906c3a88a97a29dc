// Sources written as C++20 coroutines (fromCoroutine, namespace
// Pellam::Coroutine): the stream owns the coroutine frame and is for one
// thread at a time.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Internal/Standard.hpp>  // first: a clear message under an older standard

#include <pellam/Coroutine/SourceCoroutine.hpp>

#pragma GCC visibility pop
