#include "jobs/pending_writes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace nivelux {
namespace {

TEST(PendingWrites, WaitsForEveryTokenEvenWhenItsOwnerIsGone) {
    auto writes = std::make_shared<PendingWrites>();
    writes->wait_until_none();  // none yet: returns at once

    std::shared_ptr<void> first = writes->hold();
    std::shared_ptr<void> second = writes->hold();
    EXPECT_EQ(writes->count(), 2);
    first.reset();
    EXPECT_EQ(writes->count(), 1);

    // A job's token outlives the window that handed it out; the exit still waits for it.
    std::atomic<bool> written{false};
    std::thread job([token = std::move(second), &written]() mutable {
        std::this_thread::yield();
        written = true;
        token.reset();
    });
    auto exit_side = writes;
    writes.reset();
    exit_side->wait_until_none();
    EXPECT_TRUE(written);
    job.join();
    EXPECT_EQ(exit_side->count(), 0);
}

}  // namespace
}  // namespace nivelux
