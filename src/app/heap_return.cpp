#include "app/heap_return.h"

// Any C library header tells whether this is glibc.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace nivelux {

namespace {

// Above a row buffer and a view's small allocations, below a view's tile and a photo's planes.
constexpr int kLargeBlockBytes = 1 << 20;

}  // namespace

void return_large_blocks_on_free() {
#if defined(__GLIBC__)
    ::mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes);
    // glibc raised this one with the other for every large block freed so far (twice the block's
    // size); lowered again, an arena hands back its free top on the next large free.
    ::mallopt(M_TRIM_THRESHOLD, kLargeBlockBytes);
#endif
}

void return_free_heap_memory() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

}  // namespace nivelux
