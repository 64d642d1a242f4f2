#include "jobs/heap_return.h"

// Any C library header tells whether this is glibc.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace nivelux {

namespace {

// glibc's own starting point, kept for good: a job's scratch of a few rows or a band of columns
// gets a mapping of its own too. Between jobs the arenas then hold little but small blocks, and
// what they keep of it at their ends, which no trim reaches, stays small.
constexpr int kLargeBlockBytes = 128 << 10;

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
