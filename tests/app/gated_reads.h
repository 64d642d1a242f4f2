#pragma once

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/app.h"
#include "io/photo.h"

namespace nivelux {

// The real decoder, each read held at its start until the test lets that read (counted from 0 in
// the order they started) go on. Each read's thread is kept, for tests of where files are read.
class GatedReads {
public:
    WindowJobs::ImageReader reader() const {
        return [state = state_](const Photo& photo) {
            std::unique_lock lock(state->mutex);
            const int index = state->started++;
            state->threads.push_back(std::this_thread::get_id());
            state->changed.notify_all();
            state->changed.wait(lock, [&] { return state->allowed > index; });
            lock.unlock();
            return photo.decode();
        };
    }

    int started() const {
        std::lock_guard lock(state_->mutex);
        return state_->started;
    }

    std::vector<std::thread::id> threads() const {
        std::lock_guard lock(state_->mutex);
        return state_->threads;
    }

    // Lets every read from now on go on.
    void allow_all() { allow(std::numeric_limits<int>::max()); }

    // Lets every read before number `count` go on.
    void allow(int count) {
        {
            std::lock_guard lock(state_->mutex);
            state_->allowed = std::max(state_->allowed, count);
        }
        state_->changed.notify_all();
    }

private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable changed;
        int started = 0;
        int allowed = 0;
        std::vector<std::thread::id> threads;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace nivelux
