#pragma once

namespace nivelux {

// The window's process-wide settings, made once by a program's main before anything else runs:
// every large block gets a mapping of its own, so the jobs' buffers leave the process as they
// are freed (the rest is handed back once the last job is in).
//
// Jobs run at the window's own priority. Put behind it (nice 10), they kept the window quick on
// an idle machine but got a tenth of the cores' share beside other programs: measured in
// bench_app with two CPU-bound programs of normal priority beside the window, an open took 6.9
// times as long as on the quiet machine, against 2.0 times at equal priority, while the window's
// longest stall stayed below 50 ms either way.
void apply_window_process_policy();

}  // namespace nivelux
