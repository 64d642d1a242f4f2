#pragma once

#include <cstddef>
#include <string_view>

namespace nivelux {

// Writes every one of `size` bytes to `fd`, going on after a signal interrupts a write and after
// a write that takes only part of them, as pipes, sockets and nearly full disks do. False when a
// write fails, with errno telling why: ENOSPC for one that takes nothing.
bool write_all(int fd, const void* bytes, std::size_t size);
bool write_all(int fd, std::string_view text);

// The same on a socket whose peer may be gone: the send fails with EPIPE instead of raising
// SIGPIPE, which would end the caller.
bool send_all(int fd, const void* bytes, std::size_t size);

}  // namespace nivelux
