#pragma once

#include <cstddef>

namespace nivelux {

// Memory the machine (or the control group the program runs in) can still give, in bytes;
// 0 when it can't be told.
std::size_t available_memory_bytes();

}  // namespace nivelux
