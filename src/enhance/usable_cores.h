#pragma once

namespace nivelux {

// How many cores this process may run on: those of its CPU affinity (taskset, a cluster's job
// slot, a container's cpuset), or, where the system does not say, every core of the machine.
// std::thread::hardware_concurrency counts the machine's cores whatever the affinity, and work
// spread over more threads than the cores it may use only waits its turn and evicts its own
// cache lines.
int usable_cores();

}  // namespace nivelux
