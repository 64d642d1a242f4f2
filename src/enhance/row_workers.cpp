/*
 * Shares one task between the calling thread and parked helpers. run() posts the task's address
 * and the number of helpers wanted under the mutex; serve() claims one place, runs the task
 * unlocked, and the last helper out wakes the caller.
 */
#include "enhance/row_workers.h"

#include <algorithm>

namespace nivelux {

RowWorkers::RowWorkers(int width) : width_(std::max(width, 1)) {}

RowWorkers::~RowWorkers() {
    {
        const std::lock_guard lock(mutex_);
        closing_ = true;
    }
    wake_.notify_all();
    for (std::thread& helper : helpers_) {
        helper.join();
    }
}

void RowWorkers::set_width(int width) {
    width_ = std::max(width, 1);
}

int RowWorkers::helpers_started() const {
    const std::lock_guard lock(mutex_);
    return static_cast<int>(helpers_.size());
}

void RowWorkers::run(int threads, const std::function<void()>& task) {
    // With width 4, threads = 9 gives 3 helpers and threads = 0 gives none.
    const int helpers = std::clamp(threads, 1, width_) - 1;
    if (helpers == 0) {
        task();
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        while (static_cast<int>(helpers_.size()) < helpers) {
            helpers_.emplace_back([this] { serve(); });
        }
        task_ = &task;
        unclaimed_ = helpers;
    }
    wake_.notify_all();
    task();
    std::unique_lock lock(mutex_);
    // Withdraws the places nobody claimed, so that a helper waking late goes back to waiting
    // instead of reading task_, whose target may die once run() returns.
    unclaimed_ = 0;
    finished_.wait(lock, [this] { return running_ == 0; });
    task_ = nullptr;
}

void RowWorkers::serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return closing_ || unclaimed_ > 0; });
        if (closing_) {
            return;
        }
        --unclaimed_;
        ++running_;
        const std::function<void()>& task = *task_;
        lock.unlock();
        task();
        lock.lock();
        if (--running_ == 0) {
            finished_.notify_all();
        }
    }
}

}  // namespace nivelux
