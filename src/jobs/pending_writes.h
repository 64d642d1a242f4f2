#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

namespace nivelux {

// The files being written by jobs, which the program waits for before it exits: a save under way
// when the window closes finishes (or fails, leaving the old file as it was) instead of being cut
// off with its temporary file left behind. Shared by the window and the program's exit, which
// outlives it.
class PendingWrites : public std::enable_shared_from_this<PendingWrites> {
public:
    // Counts one write for as long as the returned token lives.
    std::shared_ptr<void> hold();

    // Returns once no token is alive.
    void wait_until_none();

    int count() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable ended_;
    int count_ = 0;
};

}  // namespace nivelux
