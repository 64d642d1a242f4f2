#pragma once

namespace nivelux {

// Turns Ctrl-C (SIGINT) and SIGTERM into a request the program polls for, so that it can stop
// between files instead of dying half-way through writing one.
void catch_interrupts();
bool interrupt_requested();

}  // namespace nivelux
