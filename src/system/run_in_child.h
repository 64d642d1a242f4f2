#pragma once

#include <functional>
#include <optional>
#include <string>

namespace nivelux {

// Writes an answer to the descriptor it is given; returns whether it is complete.
using ChildWork = std::function<bool(int answer_fd)>;

// Runs `work` in a child process of its own and returns what it wrote, or nothing when the child
// failed, was killed or died (a library that aborts on a damaged file takes only the child with
// it), wrote more than `most_bytes`, took longer than `most_seconds` (it is then killed) or asked
// for more than `most_memory` bytes beyond what the caller already held (its allocations then
// fail). The child shares the caller's memory as it was at the call, copied on write, so `work`
// may read anything the caller holds; it must not start threads or use Qt, and it leaves by
// _exit, so nothing of the caller's is flushed or destroyed twice.
//
// A child killed for its time is started again, up to `attempts` children in all: a child forked
// while another of the caller's threads held a lock it needs (some sanitizers' allocators take no
// care of that at a fork) waits for it for ever, and would otherwise stand for a damaged file.
std::optional<std::string> run_in_child(const ChildWork& work, std::size_t most_bytes,
                                        int most_seconds, std::size_t most_memory,
                                        int attempts = 1);

// For a child process of the caller's own making: its faults end it as a plain process's would.
void die_plainly();

// For a child process: allocations beyond `most_memory` more than it holds now fail; with `hard`
// false the limit may be set again, higher or lower.
void limit_child_memory(std::size_t most_memory, bool hard);

}  // namespace nivelux
