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
std::optional<std::string> run_in_child(const ChildWork& work, std::size_t most_bytes,
                                        int most_seconds, std::size_t most_memory);

// Writes all of `bytes` to `fd`, going on after interrupted writes.
bool write_all_to(int fd, const void* bytes, std::size_t size);

}  // namespace nivelux
