/*
 * Applies the process-wide settings by changing how large heap blocks are freed.
 */
#include "jobs/process_policy.h"

#include "jobs/heap_return.h"

namespace nivelux {

void apply_window_process_policy() {
    return_large_blocks_on_free();
}

}  // namespace nivelux
