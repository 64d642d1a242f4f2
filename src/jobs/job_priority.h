#pragma once

namespace nivelux {

// Puts the calling thread behind the user-interface thread, where every job runs: a burst of
// jobs outnumbers the cores, and at equal priority the scheduler would give the user-interface
// thread only its equal share. Threads started from it inherit the lower priority.
void lower_to_job_priority();

}  // namespace nivelux
