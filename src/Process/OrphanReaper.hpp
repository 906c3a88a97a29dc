// The reaper of children whose handles were dropped while they ran.
#pragma once

#include <sys/types.h>

namespace Pellam::Process::detail {

// Takes over the reaping of the running child `pid`, which nobody will wait
// for any more. Never blocks and never throws; if the reaper thread cannot
// start, the child stays listed and is reaped by a later adoption or spawn.
void adoptOrphan(pid_t pid) noexcept;

// Reaps, without blocking, the adopted children that have exited, unless
// the reaper thread is running (it does that itself). Called at each spawn.
void reapExitedOrphans() noexcept;

}  // namespace Pellam::Process::detail
