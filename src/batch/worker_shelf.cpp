#include "batch/worker_shelf.h"

#include <utility>

namespace nivelux {

void PhotoWorker::drop_share() {
    workspace.clear();
    share.reset();
}

WorkerShelf::Taken WorkerShelf::take() {
    std::unique_ptr<PhotoWorker> worker;
    {
        const std::lock_guard lock(mutex_);
        if (!kept_.empty()) {
            worker = std::move(kept_.back());
            kept_.pop_back();
        } else {
            ++made_;
        }
    }
    if (!worker) {
        worker = std::make_unique<PhotoWorker>();
    }
    return Taken(*this, std::move(worker));
}

int WorkerShelf::made() const {
    const std::lock_guard lock(mutex_);
    return made_;
}

// The shares are given back under the lock, so that no worker is put back with its share after
// a job that waits for memory has looked.
void WorkerShelf::put_back(std::unique_ptr<PhotoWorker> worker) {
    const std::lock_guard lock(mutex_);
    if (waiting_for_memory_ > 0) {
        worker->drop_share();
    }
    kept_.push_back(std::move(worker));
}

WorkerShelf::MemoryWait::MemoryWait(WorkerShelf& shelf) : shelf_(shelf) {
    const std::lock_guard lock(shelf_.mutex_);
    ++shelf_.waiting_for_memory_;
    for (const std::unique_ptr<PhotoWorker>& worker : shelf_.kept_) {
        worker->drop_share();
    }
}

WorkerShelf::MemoryWait::~MemoryWait() {
    const std::lock_guard lock(shelf_.mutex_);
    --shelf_.waiting_for_memory_;
}

}  // namespace nivelux
