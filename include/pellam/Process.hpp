// Child processes as byte streams (namespace Pellam::Process) and the
// ProcessHandle that waits for or stops the child. Each stream locks, and
// every ProcessHandle operation is thread-safe.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Internal/Standard.hpp>  // first: a clear message under an older standard

#include <pellam/Process/ProcessHandle.hpp>
#include <pellam/Process/ProcessStreams.hpp>

#pragma GCC visibility pop
