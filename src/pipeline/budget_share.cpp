#include "pipeline/budget_share.h"

#include <utility>

namespace nivelux {

BudgetShare::BudgetShare(std::shared_ptr<MemoryBudget> budget, std::size_t bytes)
    : budget_(std::move(budget)), bytes_(bytes), held_(budget_->acquire(bytes_)) {}

// Giving back bytes a refused share never took would shrink what other holders count on.
BudgetShare::~BudgetShare() {
    if (held_) {
        budget_->release(bytes_);
    }
}

}  // namespace nivelux
