#include <sched.h>

#include <algorithm>
#include <pellam/Program/UsableCores.hpp>

namespace Pellam::Program {

int usableCores() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

}  // namespace Pellam::Program
