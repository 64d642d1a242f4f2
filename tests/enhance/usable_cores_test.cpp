#include "enhance/usable_cores.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "enhance/parallel_rows.h"

namespace nivelux {
namespace {

// Holds the calling thread to the first `count` cores it may run on, and gives it back the cores
// it had when done. Threads it starts meanwhile inherit the narrower set, as a process started
// by taskset or a cluster's job slot does.
class CoresHeld {
public:
    explicit CoresHeld(int count) {
        CPU_ZERO(&before_);
        held_ =
            ::sched_getaffinity(0, sizeof(before_), &before_) == 0 && CPU_COUNT(&before_) >= count;
        if (!held_) {
            return;
        }
        cpu_set_t narrower;
        CPU_ZERO(&narrower);
        for (int core = 0, taken = 0; core < CPU_SETSIZE && taken < count; ++core) {
            if (CPU_ISSET(core, &before_)) {
                CPU_SET(core, &narrower);
                ++taken;
            }
        }
        held_ = ::sched_setaffinity(0, sizeof(narrower), &narrower) == 0;
    }
    ~CoresHeld() {
        if (held_) {
            ::sched_setaffinity(0, sizeof(before_), &before_);
        }
    }
    CoresHeld(const CoresHeld&) = delete;
    CoresHeld& operator=(const CoresHeld&) = delete;

    bool held() const { return held_; }

private:
    cpu_set_t before_;
    bool held_ = false;
};

// Threads of this process now, the kernel's count.
int threads_now() {
    int count = 0;
    for ([[maybe_unused]] const auto& task :
         std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

// The most threads that spreading `rows` rows had at once besides the caller's. Every helper is
// started before the caller takes its first rows, so the caller's count sees them all.
int helpers_spreading(int rows) {
    // ThreadSanitizer's runtime starts a thread of its own along with the process's second one;
    // a thread started and ended first puts it in the count before.
    std::thread([] {}).join();
    const int before = threads_now();
    std::atomic<int> most{before};
    parallel_rows(0, rows, [&](int) {
        const int now = threads_now();
        for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
        }
    });
    return most - before;
}

TEST(UsableCores, CountsTheCoresTheProcessMayRunOn) {
    for (const int count : {1, 2, 3}) {
        const CoresHeld cores(count);
        if (!cores.held()) {
            continue;  // a machine of fewer cores
        }
        EXPECT_EQ(usable_cores(), count) << count << " cores held";
    }
}

// Rows enough for a chunk of sixteen for many more threads than cores held.
TEST(UsableCores, RowsAreSpreadOverNoMoreThreadsThanCoresHeld) {
    for (const int count : {1, 2}) {
        const CoresHeld cores(count);
        if (!cores.held()) {
            continue;
        }
        EXPECT_LE(helpers_spreading(16 * 64), count - 1) << count << " cores held";
    }
}

}  // namespace
}  // namespace nivelux
