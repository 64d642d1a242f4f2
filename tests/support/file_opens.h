#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace nivelux {

// Counts the opens of one file, by this process and any other (a program a test runs, the
// children it forks), from the moment it is made: the kernel notes each open as it happens, so
// every open made before count() is asked is counted by then.
class FileOpens {
public:
    explicit FileOpens(const std::filesystem::path& file)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        // Closes are watched too: the kernel makes one note of identical notes in a row, and an
        // open then a close then an open are not.
        if (fd_ < 0 || ::inotify_add_watch(fd_, file.c_str(), IN_OPEN | IN_CLOSE) < 0) {
            throw std::runtime_error("cannot watch " + file.string());
        }
    }
    ~FileOpens() { ::close(fd_); }
    FileOpens(const FileOpens&) = delete;
    FileOpens& operator=(const FileOpens&) = delete;

    // The opens since the last call (or since the watch began).
    int count() {
        std::vector<char> buffer(64 * (sizeof(inotify_event) + 256));
        int opens = 0;
        for (;;) {
            const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
            if (got <= 0) {
                return opens;
            }
            for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
                opens += (event->mask & IN_OPEN) != 0 ? 1 : 0;
                at += sizeof(inotify_event) + event->len;
            }
        }
    }

private:
    int fd_;
};

}  // namespace nivelux
