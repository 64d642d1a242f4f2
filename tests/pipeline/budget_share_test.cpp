#include "pipeline/budget_share.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

namespace nivelux {
namespace {

using namespace std::chrono_literals;

// Long enough for a share that could be taken to have been taken; only a wrong share answers
// within it, and the waits that must end are waited for without a bound (get()).
bool still_waiting(std::future<std::unique_ptr<BudgetShare>>& request) {
    return request.wait_for(50ms) == std::future_status::timeout;
}

class BudgetShareOf100 : public ::testing::Test {
protected:
    std::future<std::unique_ptr<BudgetShare>> share_later(std::size_t bytes) {
        return std::async(std::launch::async,
                          [this, bytes] { return std::make_unique<BudgetShare>(budget, bytes); });
    }

    std::shared_ptr<MemoryBudget> budget = std::make_shared<MemoryBudget>(100);
};

TEST_F(BudgetShareOf100, TakesItsBytesAndReturnsThemWhenItEnds) {
    {
        const BudgetShare share(budget, 30);
        EXPECT_TRUE(share.held());
        EXPECT_EQ(share.bytes(), 30u);
        EXPECT_EQ(budget->in_use(), 30u);
    }
    EXPECT_EQ(budget->in_use(), 0u);
}

TEST_F(BudgetShareOf100, WaitsUntilItsBytesFit) {
    ASSERT_TRUE(budget->acquire(70));
    auto request = share_later(50);
    EXPECT_TRUE(still_waiting(request));
    budget->release(70);
    std::unique_ptr<BudgetShare> share = request.get();
    EXPECT_TRUE(share->held());
    EXPECT_EQ(budget->in_use(), 50u);
    share.reset();
    EXPECT_EQ(budget->in_use(), 0u);
}

// A refused share gives nothing back when it ends: the 100 bytes stay with their holder.
TEST_F(BudgetShareOf100, IsRefusedByACancelledBudgetAndReturnsNothing) {
    ASSERT_TRUE(budget->acquire(100));
    auto waiting = share_later(30);
    EXPECT_TRUE(still_waiting(waiting));
    budget->cancel();
    std::unique_ptr<BudgetShare> refused_while_waiting = waiting.get();
    EXPECT_FALSE(refused_while_waiting->held());
    {
        const BudgetShare refused_at_once(budget, 30);
        EXPECT_FALSE(refused_at_once.held());
    }
    refused_while_waiting.reset();
    EXPECT_EQ(budget->in_use(), 100u);
}

// The budget lives as long as a share that uses it, though whoever made it is gone.
TEST(BudgetShare, KeepsItsBudgetAlive) {
    auto budget = std::make_shared<MemoryBudget>(100);
    const std::weak_ptr<MemoryBudget> seen = budget;
    auto share = std::make_unique<BudgetShare>(std::move(budget), 40);
    EXPECT_FALSE(seen.expired());
    EXPECT_EQ(seen.lock()->in_use(), 40u);
    share.reset();
    EXPECT_TRUE(seen.expired());
}

}  // namespace
}  // namespace nivelux
