// usableCores: how many CPUs this process may run on, for a program choosing
// how many worker threads to start (gzipParallel, zstdParallel and the
// others take the count as an argument; they never ask the system).
//
// Threads: any thread; each call asks the system again.
#pragma once
#pragma GCC visibility push(default)

namespace Pellam::Program {

// The number of CPUs in this process's affinity mask, at least 1 (1 when the
// system does not say).
int usableCores() noexcept;

}  // namespace Pellam::Program

#pragma GCC visibility pop
