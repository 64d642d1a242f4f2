#pragma once

namespace nivelux {

// Turns Ctrl-C (SIGINT) and SIGTERM into a request the program polls for, so that it can stop
// between files instead of dying half-way through writing one. Until interrupts_deferred(), while
// the run gets ready and writes no output, an interrupt ends the program at once (status 130),
// whatever it waits for: a folder on a slow share, a header, a file that is no file. A second
// interrupt always does.
void catch_interrupts();
void defer_interrupts();
bool interrupt_requested();

}  // namespace nivelux
