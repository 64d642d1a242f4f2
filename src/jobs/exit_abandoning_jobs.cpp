/*
 * Flushes C streams first, because quick_exit may end without doing so.
 */
#include "jobs/exit_abandoning_jobs.h"

#include <cstdio>
#include <cstdlib>

namespace nivelux {

void exit_abandoning_jobs(int status) {
    std::fflush(nullptr);
    std::quick_exit(status);
}

}  // namespace nivelux
