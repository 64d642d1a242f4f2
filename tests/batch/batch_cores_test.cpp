#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "batch/core_allotment.h"
#include "batch/photo_threads.h"
#include "batch/worker_shelf.h"
#include "pipeline/memory_budget.h"

namespace nivelux {
namespace {

// Polls until `done` holds, for at most a minute, however loaded the machine.
template <typename Condition>
bool eventually(const Condition& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(CoreAllotment, JobsTakingCoresTogetherNeverHoldMoreThanThereAre) {
    CoreAllotment cores(4);
    std::atomic<int> held{0};
    std::atomic<int> most{0};
    std::vector<std::thread> jobs;
    for (int job = 0; job < 8; ++job) {
        jobs.emplace_back([&, job] {
            for (int photo = 0; photo < 200; ++photo) {
                const CoreAllotment::Lease lease = cores.take(1 + (job + photo) % 4);
                const int now = held += lease.count();
                int seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                std::this_thread::yield();
                held -= lease.count();
            }
        });
    }
    for (std::thread& job : jobs) {
        job.join();
    }
    EXPECT_LE(most.load(), 4);
    EXPECT_GE(most.load(), 1);
    EXPECT_EQ(cores.free_cores(), 4);
}

TEST(CoreAllotment, RequestsOutsideTheCoresAreTakenWithinThem) {
    CoreAllotment cores(3);
    {
        const CoreAllotment::Lease none_asked = cores.take(0);
        EXPECT_EQ(none_asked.count(), 1);
        EXPECT_EQ(cores.free_cores(), 2);
    }
    CoreAllotment::Lease too_many = cores.take(10);
    EXPECT_EQ(too_many.count(), 3);
    EXPECT_EQ(cores.free_cores(), 0);
    CoreAllotment::Lease moved = std::move(too_many);
    EXPECT_EQ(cores.free_cores(), 0);
    moved.release();
    EXPECT_EQ(cores.free_cores(), 3);
}

// One core free and a wide request waiting: a narrow request that comes later waits behind it,
// or jobs of small photos would keep a large photo's job waiting for as long as they come.
TEST(CoreAllotment, AWideRequestIsNotPassedOverByLaterNarrowOnes) {
    CoreAllotment cores(2);
    CoreAllotment::Lease first = cores.take(1);
    std::mutex order_mutex;
    std::vector<int> order;
    std::thread wide([&] {
        const CoreAllotment::Lease lease = cores.take(2);
        const std::lock_guard lock(order_mutex);
        order.push_back(2);
    });
    ASSERT_TRUE(eventually([&] { return cores.waiting() == 1; }));
    std::thread narrow([&] {
        const CoreAllotment::Lease lease = cores.take(1);
        const std::lock_guard lock(order_mutex);
        order.push_back(1);
    });
    ASSERT_TRUE(eventually([&] { return cores.waiting() == 2; }));
    EXPECT_EQ(cores.free_cores(), 1);  // the narrow one would fit, yet waits its turn
    first.release();
    wide.join();
    narrow.join();
    EXPECT_EQ(order, (std::vector<int>{2, 1}));
}

struct WidthCase {
    double megapixels;
    int cores;
    int jobs;
    int threads;
};

class PhotoThreads : public ::testing::TestWithParam<WidthCase> {};

TEST_P(PhotoThreads, SharesTheCoresAmongTheJobsAndWidensForLargePhotos) {
    const WidthCase c = GetParam();
    EXPECT_EQ(threads_for_photo(c.megapixels, c.cores, c.jobs), c.threads);
}

INSTANTIATE_TEST_SUITE_P(
    Photos, PhotoThreads,
    ::testing::Values(WidthCase{0.26, 4, 4, 1},  // small photos: a core per job
                      WidthCase{0.26, 4, 8, 1},  // more jobs than cores: still one each
                      WidthCase{0.26, 4, 1, 4},  // one job takes every core
                      WidthCase{0.26, 4, 2, 2},  // two jobs share them
                      WidthCase{0, 4, 4, 1},     // a size unknown before decoding
                      WidthCase{18, 4, 4, 2},    // 18 MP: two jobs of two threads
                      WidthCase{18, 2, 2, 1},    // on two cores, two jobs of one
                      WidthCase{18, 15, 15, 2},  // seven jobs of two, one core to spare
                      WidthCase{40, 4, 4, 2},    // never beyond half the cores...
                      WidthCase{40, 4, 1, 4},    // ...unless a single job was asked for
                      WidthCase{0.26, 3, 2, 1},  // no share that leaves a core unused
                      WidthCase{5, 1, 4, 1}));   // a single core

TEST(WorkerShelf, AWorkerPutBackIsTakenAgainWithItsShare) {
    const auto budget = std::make_shared<MemoryBudget>(1000);
    WorkerShelf shelf;
    {
        const WorkerShelf::Taken worker = shelf.take();
        worker->share.emplace(budget, 600);
    }
    {
        const WorkerShelf::Taken worker = shelf.take();
        ASSERT_TRUE(worker->share.has_value());
        EXPECT_EQ(worker->share->bytes(), 600u);
    }
    EXPECT_EQ(shelf.made(), 1);
    EXPECT_EQ(budget->in_use(), 600u);
}

TEST(WorkerShelf, AJobWaitingForMemoryLeavesNoShareOnTheShelf) {
    const auto budget = std::make_shared<MemoryBudget>(1000);
    WorkerShelf shelf;
    {
        const WorkerShelf::Taken first = shelf.take();
        const WorkerShelf::Taken second = shelf.take();
        first->share.emplace(budget, 600);
        second->share.emplace(budget, 300);
    }
    std::optional<WorkerShelf::MemoryWait> waiting;
    {
        const WorkerShelf::Taken under_way = shelf.take();
        EXPECT_EQ(under_way->share->bytes(), 600u);  // the one put back last
        EXPECT_EQ(budget->in_use(), 900u);
        // Once a job waits, the worker kept on the shelf gives its share back...
        waiting.emplace(shelf);
        EXPECT_EQ(budget->in_use(), 600u);
    }
    // ...and so does one put back meanwhile.
    EXPECT_EQ(budget->in_use(), 0u);
    waiting.reset();
    {
        const WorkerShelf::Taken again = shelf.take();
        again->share.emplace(budget, 300);
    }
    EXPECT_EQ(budget->in_use(), 300u);  // with no one waiting, the share is kept again
    EXPECT_EQ(shelf.made(), 2);
}

}  // namespace
}  // namespace nivelux
