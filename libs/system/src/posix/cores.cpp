// The usable processors on Linux: the affinity mask.
#include <sched.h>

#include <algorithm>
#include <thread>

#include "cores.hpp"

namespace sys {

unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&set));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace sys
