#pragma once

namespace nivelux {

// Has OpenCV start its pool of worker threads from a thread at job priority, so that the pool
// inherits it. The pool is started by whichever thread first runs a parallel operation and then
// serves every thread; started from the user-interface thread, it would run the jobs' colour
// conversions and CLAHE at the window's own priority and keep the window waiting behind them.
// Call it before any OpenCV operation; later calls do nothing more.
void start_opencv_workers_at_job_priority();

}  // namespace nivelux
