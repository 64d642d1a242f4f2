#include "enhance/row_workers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "enhance/parallel_rows.h"

namespace nivelux {
namespace {

// Threads of this process, as the kernel lists them.
int process_threads() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

// A number of its own for every thread that asks, never given to another: thread ids and stack
// addresses are reused once a thread ends, so they cannot tell a kept thread from a new one.
int thread_serial() {
    static std::atomic<int> next{0};
    thread_local const int serial = next++;
    return serial;
}

struct PassCase {
    int begin;
    int end;
    int chunk;
    int width;
};

class RowWorkersPass : public ::testing::TestWithParam<PassCase> {};

TEST_P(RowWorkersPass, DoesEveryRowExactlyOnce) {
    const PassCase c = GetParam();
    RowWorkers workers(c.width);
    for (int pass = 0; pass < 3; ++pass) {
        std::vector<std::atomic<int>> done(static_cast<std::size_t>(std::max(c.end, 1)));
        parallel_rows(
            workers, c.begin, c.end, c.chunk, [] { return 0; },
            [&](int r, int) { ++done[static_cast<std::size_t>(r)]; });
        for (int r = 0; r < c.end; ++r) {
            EXPECT_EQ(done[static_cast<std::size_t>(r)].load(), r >= c.begin ? 1 : 0)
                << "row " << r << ", pass " << pass;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Ranges, RowWorkersPass,
                         ::testing::Values(PassCase{0, 0, 16, 4},     // no rows at all
                                           PassCase{0, 1, 16, 4},     // fewer rows than threads
                                           PassCase{0, 1000, 16, 4},  // chunks with a short last
                                           PassCase{5, 1000, 1, 3},   // from a later row
                                           PassCase{0, 17, 16, 1}));  // the caller alone

TEST(RowWorkers, NoPassRunsOnMoreThreadsThanItsWidth) {
    RowWorkers workers(3);
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::mutex serials_mutex;
    std::set<int> serials;
    for (int pass = 0; pass < 20; ++pass) {
        parallel_rows(
            workers, 0, 64, 1, [] { return 0; },
            [&](int, int) {
                const int now = ++running;
                int seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                {
                    const std::lock_guard lock(serials_mutex);
                    serials.insert(thread_serial());
                }
                std::this_thread::yield();
                --running;
            });
    }
    EXPECT_LE(most.load(), 3);
    // Twenty passes on the same three threads: the caller's and two kept helpers.
    EXPECT_LE(serials.size(), 3u);
    EXPECT_LE(workers.helpers_started(), 2);
}

TEST(RowWorkers, AWiderWidthStartsOnlyTheHelpersItLacks) {
    RowWorkers workers(1);
    const auto pass = [&] {
        parallel_rows(
            workers, 0, 256, 1, [] { return 0; }, [](int, int) {});
    };
    pass();
    EXPECT_EQ(workers.helpers_started(), 0);
    workers.set_width(4);
    pass();
    pass();
    const int wide = workers.helpers_started();
    EXPECT_GE(wide, 1);
    EXPECT_LE(wide, 3);
    workers.set_width(2);
    pass();
    EXPECT_EQ(workers.helpers_started(), wide);
}

TEST(RowWorkers, ABodyThatThrowsIsRethrownAndTheWorkersServeTheNextPass) {
    RowWorkers workers(4);
    EXPECT_THROW(
        {
            try {
                parallel_rows(workers, 0, 1000, [](int r) {
                    if (r == 500) {
                        throw std::runtime_error("row 500");
                    }
                });
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "row 500");
                throw;
            }
        },
        std::runtime_error);
    std::atomic<int> rows{0};
    parallel_rows(workers, 0, 1000, [&](int) { ++rows; });
    EXPECT_EQ(rows.load(), 1000);
}

TEST(RowWorkers, LeavesNoThreadBehind) {
    // ThreadSanitizer starts a thread of its own with the process's first: one started and joined
    // first puts it in the count before.
    std::thread([] {}).join();
    const int before = process_threads();
    {
        RowWorkers workers(4);
        for (int pass = 0; pass < 10; ++pass) {
            parallel_rows(
                workers, 0, 4096, 1, [] { return 0; }, [](int, int) {});
        }
        EXPECT_LE(process_threads(), before + 3);
    }
    EXPECT_EQ(process_threads(), before);
}

}  // namespace
}  // namespace nivelux
