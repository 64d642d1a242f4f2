#include "jobs/job_priority.h"

#include <sys/resource.h>
#include <unistd.h>

namespace nivelux {

namespace {

// On Linux the nice value belongs to the thread, and the threads a job's libraries start
// inherit it.
constexpr int kJobNiceness = 10;

}  // namespace

void lower_to_job_priority() {
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kJobNiceness);
}

}  // namespace nivelux
