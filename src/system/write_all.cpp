/*
 * Runs one loop over either write or send, moving past whatever each call accepted until nothing
 * is left or a call fails.
 */
#include "system/write_all.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace nivelux {

namespace {

template <typename WriteSome>
bool write_in_parts(const void* bytes, std::size_t size, const WriteSome& write_some) {
    const char* next = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t n = write_some(next, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A return of 0 does not set errno, which callers read after a false.
            if (n == 0) {
                errno = ENOSPC;
            }
            return false;
        }
        // If 10 bytes are left and 4 are taken, next advances by 4 and the loop offers the
        // remaining 6.
        next += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool write_all(int fd, const void* bytes, std::size_t size) {
    return write_in_parts(
        bytes, size, [fd](const char* next, std::size_t left) { return ::write(fd, next, left); });
}

bool write_all(int fd, std::string_view text) {
    return write_all(fd, text.data(), text.size());
}

bool send_all(int fd, const void* bytes, std::size_t size) {
    return write_in_parts(bytes, size, [fd](const char* next, std::size_t left) {
        return ::send(fd, next, left, MSG_NOSIGNAL);
    });
}

}  // namespace nivelux
