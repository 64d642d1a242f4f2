#pragma once

#include <functional>
#include <memory>

#include "jobs/job_turns.h"

class QObject;

namespace nivelux {

// What a finished job hands back to the user-interface thread.
using Completion = std::function<void()>;

// Runs `work` on a new detached thread, in its turn in the jobs' line that `place` belongs to
// (none: at once). The completion it returns (or `on_failure`, when it throws) is posted to the
// user-interface thread and run there, unless `receiver` has been destroyed by then. Nothing
// ever waits for the thread: closing the window abandons it.
//
// The turn lasts until the completion is posted, so completions reach the user-interface thread
// in the order their jobs joined the line (with one job at a time): a later job can't slip its
// result in between the end of an earlier one's work and the post of its completion.
//
// `work` runs while the receiver may be gone, so it must capture everything it uses by value
// and touch no widget; only the completion may use the receiver.
//
// A thread of its own rather than a QThreadPool task. Measured (bench_concurrency): a pool
// destroyed with the window waited out its running task, which may take seconds or never end,
// and the global pool runs only as many tasks as there are cores, which jobs waiting for their
// turn would fill. Qt's forms hand a result back microseconds sooner, against jobs of a second.
void run_job(QObject* receiver, std::shared_ptr<JobTurns::Place> place,
             std::function<Completion()> work, Completion on_failure);

}  // namespace nivelux
