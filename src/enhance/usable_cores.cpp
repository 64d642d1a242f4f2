#include "enhance/usable_cores.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace nivelux {

int usable_cores() {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    // Fails on a machine of more cores than a cpu_set_t holds (1024); all of them are then taken.
    if (::sched_getaffinity(0, sizeof(cores), &cores) == 0 && CPU_COUNT(&cores) > 0) {
        return CPU_COUNT(&cores);
    }
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace nivelux
