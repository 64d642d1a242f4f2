#include "system/serving_child.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>

#include "system/run_in_child.h"
#include "system/write_all.h"

namespace nivelux {

namespace {

using Clock = std::chrono::steady_clock;

// Longer than any path or reason the child is given or gives.
constexpr std::size_t MOST_MESSAGE_BYTES = 1 << 16;

// The child holds no descriptor of the caller's but the standard ones and its own: another
// child's socket, forked by another thread at the same moment, would otherwise stay open here,
// and that child's caller would wait for this child to end before it saw an end.
void keep_only_descriptor(int kept) {
    ::close_range(3, static_cast<unsigned>(kept) - 1, 0);
    ::close_range(static_cast<unsigned>(kept) + 1, ~0U, 0);
}

void close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

enum class Waited { readable, out_of_time, cancelled, failed };

// Waits for `fd` to become readable (or its writer to close it), up to `deadline`, unless
// `cancel_fd` becomes readable first.
Waited wait_readable(int fd, Clock::time_point deadline, int cancel_fd) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return Waited::out_of_time;
        }
        std::array<pollfd, 2> ready{pollfd{fd, POLLIN, 0}, pollfd{cancel_fd, POLLIN, 0}};
        const int polled = ::poll(ready.data(), cancel_fd >= 0 ? 2 : 1,
                                  static_cast<int>(std::min<long>(left.count(), 1 << 30)));
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled < 0) {
            return Waited::failed;
        }
        if (cancel_fd >= 0 && ready[1].revents != 0) {
            return Waited::cancelled;
        }
        if (ready[0].revents != 0) {
            return Waited::readable;
        }
    }
}

}  // namespace

bool read_message(int fd, std::string& message) {
    message.clear();
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        if (c == '\0') {
            return true;
        }
        if (message.size() >= MOST_MESSAGE_BYTES) {
            return false;
        }
        message += c;
    }
}

bool write_message(int fd, const std::string& message) {
    const std::string ended = message + '\0';
    return send_all(fd, ended.data(), ended.size());
}

ServingChild::ServingChild(const Serve& serve) {
    // A socket rather than pipes: a request written to a child that has died fails with EPIPE
    // instead of raising SIGPIPE in the caller.
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        return;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        keep_only_descriptor(ends[1]);
        // A caller that gave up leaves the child a closed socket, which is to end it, not kill
        // it with a signal the caller's handlers would see.
        ::signal(SIGPIPE, SIG_IGN);
        die_plainly();
        try {
            serve(ends[1]);
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    ::close(ends[1]);
    if (child < 0) {
        ::close(ends[0]);
        return;
    }
    child_ = child;
    channel_ = ends[0];
}

ServingChild::~ServingChild() {
    finish(0, -1);
}

ServingChild::Exchange ServingChild::ask(const std::string& request, int most_seconds,
                                         int cancel_fd, std::string& answer) {
    answer.clear();
    if (!running()) {
        return Exchange::broken;
    }
    if (!write_message(channel_, request)) {
        kill_child();
        return Exchange::broken;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(most_seconds);
    for (;;) {
        const Waited waited = wait_readable(channel_, deadline, cancel_fd);
        if (waited != Waited::readable) {
            kill_child();
            return waited == Waited::out_of_time ? Exchange::out_of_time
                   : waited == Waited::cancelled ? Exchange::cancelled
                                                 : Exchange::broken;
        }
        std::array<char, 4096> chunk{};
        const ssize_t n = ::read(channel_, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0 || answer.size() + static_cast<std::size_t>(n) > MOST_MESSAGE_BYTES) {
            kill_child();
            return Exchange::broken;
        }
        answer.append(chunk.data(), static_cast<std::size_t>(n));
        if (answer.back() == '\0') {
            answer.pop_back();
            return Exchange::answered;
        }
    }
}

void ServingChild::finish(int most_seconds, int cancel_fd) {
    if (!running()) {
        return;
    }
    // The child sees the end of its requests, and closes its end as it ends.
    ::shutdown(channel_, SHUT_WR);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(most_seconds);
    while (most_seconds > 0 && wait_readable(channel_, deadline, cancel_fd) == Waited::readable) {
        std::array<char, 4096> chunk{};
        const ssize_t n = ::read(channel_, chunk.data(), chunk.size());
        if (n == 0 || (n < 0 && errno != EINTR)) {
            break;
        }
    }
    kill_child();
}

// Killed whether or not it has ended, and reaped: no child outlives its caller's use of it.
void ServingChild::kill_child() {
    ::kill(child_, SIGKILL);
    int status = 0;
    while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
    child_ = 0;
    close_fd(channel_);
}

}  // namespace nivelux
