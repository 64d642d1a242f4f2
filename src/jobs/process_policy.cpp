#include "jobs/process_policy.h"

#include "jobs/heap_return.h"
#include "jobs/opencv_workers.h"

namespace nivelux {

void apply_window_process_policy() {
    return_large_blocks_on_free();
    start_opencv_workers_at_job_priority();
}

}  // namespace nivelux
