#pragma once

namespace nivelux {

// How the program hands memory back to the system. glibc keeps what is freed for reuse: it raises
// its threshold for giving a block a mapping of its own each time such a block is freed (up to
// 32 MiB), after which blocks below it (a photo's planes, a job's scratch) stay in its arenas,
// and every thread's arena keeps whatever free space lies below a block still in use. After a
// burst of jobs the program would stay hundreds of megabytes larger than before.

// Gives every large block its own mapping, handed back the moment it is freed. Process-wide.
void return_large_blocks_on_free();

// Hands back the free pages inside all arenas. It walks each arena under that arena's lock, so
// any thread allocating meanwhile waits: call it only when no job runs, and never from a thread of
// low priority, which could be preempted while it holds a lock the user-interface thread needs.
void return_free_heap_memory();

}  // namespace nivelux
