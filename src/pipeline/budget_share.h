#pragma once

#include <cstddef>
#include <memory>

#include "pipeline/memory_budget.h"

namespace nivelux {

// Bytes of a budget held for as long as the share lives, by a job that may outlive whoever
// started it (hence the shared budget). The constructor waits until the bytes fit; a cancelled
// budget refuses them instead, and held() then says so. Only bytes actually taken are given back.
class BudgetShare {
public:
    BudgetShare(std::shared_ptr<MemoryBudget> budget, std::size_t bytes);
    ~BudgetShare();
    BudgetShare(const BudgetShare&) = delete;
    BudgetShare& operator=(const BudgetShare&) = delete;

    bool held() const { return held_; }
    std::size_t bytes() const { return bytes_; }

private:
    std::shared_ptr<MemoryBudget> budget_;
    std::size_t bytes_;
    bool held_;
};

}  // namespace nivelux
