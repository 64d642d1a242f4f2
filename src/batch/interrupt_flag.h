#pragma once

namespace nivelux {

// Turns Ctrl-C (SIGINT) and SIGTERM into a request the program polls for, so that it can stop
// between files instead of dying half-way through writing one. Until interrupts_deferred(), while
// the run gets ready and writes no output, an interrupt ends the program at once, whatever it
// waits for: a folder on a slow share, a header, a file that is no file. A second interrupt
// always does.
void catch_interrupts();
void defer_interrupts();
bool interrupt_requested();
// What a shell reports for a process the first interrupt's signal ended: 130 for SIGINT, 143 for
// SIGTERM, so that a script or a scheduler tells a stop it asked for from a failure.
int interrupted_status();

}  // namespace nivelux
