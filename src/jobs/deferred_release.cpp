#include "jobs/deferred_release.h"

#include "jobs/job_priority.h"

namespace nivelux {

DeferredRelease::DeferredRelease() : thread_([this] { run(); }) {}

DeferredRelease::~DeferredRelease() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void DeferredRelease::release(std::vector<cv::Mat> images) {
    {
        std::lock_guard lock(mutex_);
        for (cv::Mat& image : images) {
            queued_.push_back(std::move(image));
        }
    }
    changed_.notify_all();
}

void DeferredRelease::wait_until_idle() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return queued_.empty() && !dropping_; });
}

void DeferredRelease::run() {
    lower_to_job_priority();
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
        if (queued_.empty()) {
            return;
        }
        std::vector<cv::Mat> batch = std::move(queued_);
        queued_.clear();
        dropping_ = true;
        lock.unlock();
        batch.clear();
        lock.lock();
        dropping_ = false;
        changed_.notify_all();
    }
}

}  // namespace nivelux
