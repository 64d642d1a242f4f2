#include "system/run_in_child.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>

extern "C" void __sanitizer_set_death_callback(void (*)(void)) __attribute__((weak));

namespace nivelux {

namespace {

// Reads the child's answer until it closes its end, keeping no more than `most_bytes`, and
// waiting no longer than `most_seconds` in all.
enum class Reading { complete, out_of_time, failed };

Reading read_answer(int fd, std::size_t most_bytes, int most_seconds, std::string& answer) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(most_seconds);
    std::array<char, 1 << 16> chunk{};
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return Reading::out_of_time;
        }
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled == 0) {
            return Reading::out_of_time;
        }
        if (polled < 0) {
            return Reading::failed;
        }
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return Reading::failed;
        }
        if (n == 0) {
            return Reading::complete;
        }
        if (answer.size() + static_cast<std::size_t>(n) > most_bytes) {
            return Reading::failed;
        }
        answer.append(chunk.data(), static_cast<std::size_t>(n));
    }
}

bool exited_well(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The process's private writable memory, as the kernel counts it against RLIMIT_DATA.
std::size_t data_bytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmData:", 0) == 0) {
            return static_cast<std::size_t>(std::stoull(line.substr(7))) * 1024;
        }
    }
    return 0;
}

}  // namespace

// A damaged length can have a library ask for gigabytes; the child's asking fails instead. Only
// the soft limit is lowered when `hard` is false, so that a child serving one request after
// another can give each its own.
void limit_child_memory(std::size_t most_memory, bool hard) {
    const std::size_t held = data_bytes();
    if (held == 0) {
        return;
    }
    rlimit limit{held + most_memory, held + most_memory};
    if (!hard) {
        ::getrlimit(RLIMIT_DATA, &limit);
        limit.rlim_cur = std::min<rlim_t>(held + most_memory, limit.rlim_max);
    }
    ::setrlimit(RLIMIT_DATA, &limit);
}

// The child dies of its own faults as a plain process would: a fuzzer's or a sanitizer's report
// of them, set up for the caller, would take the child's end for the caller's.
void die_plainly() {
    for (const int fault : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
        ::signal(fault, SIG_DFL);
    }
    if (__sanitizer_set_death_callback != nullptr) {
        __sanitizer_set_death_callback(nullptr);
    }
}

namespace {

// The child holds no descriptor of the caller's but the standard ones and its own answer's: the
// answer pipe of another child, forked by another thread at the same moment, would otherwise stay
// open here, and that child's caller would wait for this child to end before it saw its answer.
void keep_only_descriptor(int kept) {
    ::close_range(3, static_cast<unsigned>(kept) - 1, 0);
    ::close_range(static_cast<unsigned>(kept) + 1, ~0U, 0);
}

// One child's run: its answer, or nothing; `out_of_time` tells a child killed for its time.
std::optional<std::string> run_once(const ChildWork& work, std::size_t most_bytes, int most_seconds,
                                    std::size_t most_memory, bool& out_of_time) {
    out_of_time = false;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return std::nullopt;
    }
    if (child == 0) {
        keep_only_descriptor(ends[1]);
        // A reader that gave up leaves the child a closed pipe, which is to end it, not kill it
        // with a signal the caller's handlers would see.
        ::signal(SIGPIPE, SIG_IGN);
        die_plainly();
        limit_child_memory(most_memory, true);
        bool done = false;
        try {
            done = work(ends[1]);
        } catch (...) {
            done = false;
        }
        ::_exit(done ? 0 : 1);
    }
    ::close(ends[1]);
    std::string answer;
    const Reading read = read_answer(ends[0], most_bytes, most_seconds, answer);
    ::close(ends[0]);
    if (read != Reading::complete) {
        ::kill(child, SIGKILL);
    }
    const bool well = exited_well(child);
    out_of_time = read == Reading::out_of_time;
    if (read != Reading::complete || !well) {
        return std::nullopt;
    }
    return answer;
}

}  // namespace

std::optional<std::string> run_in_child(const ChildWork& work, std::size_t most_bytes,
                                        int most_seconds, std::size_t most_memory, int attempts) {
    for (int attempt = 1;; ++attempt) {
        bool out_of_time = false;
        std::optional<std::string> answer =
            run_once(work, most_bytes, most_seconds, most_memory, out_of_time);
        if (answer || !out_of_time || attempt >= attempts) {
            return answer;
        }
    }
}

}  // namespace nivelux
