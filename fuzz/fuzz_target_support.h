#pragma once

#include <string>
#include <vector>

namespace nivelux {

// Silences the libraries' complaints about damaged files: a fuzzing run meets millions of them,
// and printing each would take more time than reading it.
void quiet_libraries();

// Prints the broken promises and aborts, which libFuzzer takes for a crash: it saves the input
// and stops.
void stop_on_problems(const std::vector<std::string>& problems);

}  // namespace nivelux
