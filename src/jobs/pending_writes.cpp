#include "jobs/pending_writes.h"

namespace nivelux {

std::shared_ptr<void> PendingWrites::hold() {
    {
        std::lock_guard lock(mutex_);
        ++count_;
    }
    // The token keeps the counter alive, so that a job may outlive everyone else's reference.
    return std::shared_ptr<void>(nullptr, [self = shared_from_this()](void*) {
        {
            std::lock_guard lock(self->mutex_);
            --self->count_;
        }
        self->ended_.notify_all();
    });
}

void PendingWrites::wait_until_none() {
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [this] { return count_ == 0; });
}

int PendingWrites::count() const {
    std::lock_guard lock(mutex_);
    return count_;
}

}  // namespace nivelux
