#include "batch/interrupt_flag.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace nivelux {

namespace {

// A signal handler can reach nothing but static lock-free flags, and call only what is
// async-signal-safe: write and _exit.
std::atomic<bool> requested{false};
std::atomic<bool> deferred{false};
std::atomic<int> first_signal{SIGINT};
std::atomic<int> report_fd{STDERR_FILENO};
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void on_interrupt(int signal) {
    if (!requested.load()) {
        first_signal.store(signal);
    }
    if (!deferred.load() || requested.exchange(true)) {
        static const char message[] = "\nnivelux-batch: interrupted\n";
        [[maybe_unused]] const ssize_t ignored =
            ::write(report_fd.load(), message, sizeof message - 1);
        ::_exit(interrupted_status());
    }
}

}  // namespace

void catch_interrupts() {
    // The standard error as it is now: the libraries' messages are soon gathered from it through
    // a pipe that nobody may be reading when an interrupt comes.
    if (const int terminal = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0); terminal >= 0) {
        report_fd.store(terminal);
    }
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void defer_interrupts() {
    deferred.store(true);
}

bool interrupt_requested() {
    return requested.load();
}

int interrupted_status() {
    return 128 + first_signal.load();
}

}  // namespace nivelux
