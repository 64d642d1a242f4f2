#pragma once

namespace nivelux {

// The window's process-wide settings, made once by a program's main before anything else runs:
// every large block gets a mapping of its own, so the jobs' buffers leave the process as they
// are freed (the rest is handed back once the last job is in), and OpenCV's workers start at job
// priority, behind the user-interface thread.
void apply_window_process_policy();

}  // namespace nivelux
