#include "batch/interrupt_flag.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace nivelux {

namespace {

// A signal handler can reach nothing but static lock-free flags, and call only what is
// async-signal-safe: write and _exit.
std::atomic<bool> requested{false};
std::atomic<bool> deferred{false};
static_assert(std::atomic<bool>::is_always_lock_free);

constexpr int EXIT_INTERRUPTED = 128 + 2;  // as a shell reports a process ended by SIGINT

extern "C" void on_interrupt(int) {
    if (!deferred.load() || requested.exchange(true)) {
        static const char message[] = "\nnivelux-batch: interrupted\n";
        [[maybe_unused]] const ssize_t ignored =
            ::write(STDERR_FILENO, message, sizeof message - 1);
        ::_exit(EXIT_INTERRUPTED);
    }
}

}  // namespace

void catch_interrupts() {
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

}  // namespace nivelux
