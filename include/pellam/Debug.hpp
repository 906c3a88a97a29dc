// Tracing wrappers that report every operation on a stream to a debug sink.
#pragma once

#include <pellam/Debug/Condense.hpp>
#include <pellam/Debug/Debug.hpp>
