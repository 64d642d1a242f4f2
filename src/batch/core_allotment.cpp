/*
 * Shares a fixed number of cores among threads through a ticket queue. take blocks until its
 * ticket is up and its count fits, then returns a Lease whose release passes that count to
 * give_back. One mutex guards the free count and both ticket counters, and taking and giving back
 * both wake every waiter.
 */
#include "batch/core_allotment.h"

#include <algorithm>
#include <utility>

namespace nivelux {

CoreAllotment::CoreAllotment(int cores) : cores_(std::max(cores, 1)), free_(cores_) {}

CoreAllotment::Lease::Lease(Lease&& other) noexcept
    : allotment_(std::exchange(other.allotment_, nullptr)),
      count_(std::exchange(other.count_, 0)) {}

CoreAllotment::Lease& CoreAllotment::Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        // Cores already held go back first, or overwriting the count would keep them out of free_
        // for good.
        release();
        allotment_ = std::exchange(other.allotment_, nullptr);
        count_ = std::exchange(other.count_, 0);
    }
    return *this;
}

void CoreAllotment::Lease::release() {
    if (allotment_ != nullptr) {
        allotment_->give_back(count_);
    }
    // Cleared so that a second release, such as the destructor's, gives nothing back twice.
    allotment_ = nullptr;
    count_ = 0;
}

CoreAllotment::Lease CoreAllotment::take(int wanted) {
    // A count above cores_ could never be met and would hold up every later ticket: with 8 cores,
    // 20 becomes 8 and 0 becomes 1.
    const int count = std::clamp(wanted, 1, cores_);
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    changed_.wait(lock, [&] { return serving_ == ticket && free_ >= count; });
    free_ -= count;
    ++serving_;
    lock.unlock();
    // The next request in line may fit in what is left.
    changed_.notify_all();
    return Lease(this, count);
}

int CoreAllotment::free_cores() const {
    const std::lock_guard lock(mutex_);
    return free_;
}

int CoreAllotment::waiting() const {
    const std::lock_guard lock(mutex_);
    return static_cast<int>(next_ticket_ - serving_);
}

void CoreAllotment::give_back(int count) {
    {
        const std::lock_guard lock(mutex_);
        free_ += count;
    }
    changed_.notify_all();
}

}  // namespace nivelux
