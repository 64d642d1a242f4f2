#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include <opencv2/core.hpp>

#include "pipeline/image_operations.h"

namespace nivelux {

// The real restoration and CLAHE, each call held at its start until the test lets it run, so
// that the test decides when every job ends while the results stay the library's own.
class GatedOperations {
public:
    enum class Kind { restore, clahe };

    ImageOperations operations() const {
        const ImageOperations real;
        ImageOperations gated;
        gated.restore = [state = state_, real](const cv::Mat& image, double p, double q, double K) {
            state->pass(Kind::restore);
            return real.restore(image, p, q, K);
        };
        gated.clahe = [state = state_, real](const cv::Mat& image, double clip, cv::Size grid) {
            state->pass(Kind::clahe);
            return real.clahe(image, clip, grid);
        };
        return gated;
    }

    int started() const {
        std::lock_guard lock(state_->mutex);
        return static_cast<int>(state_->kinds.size());
    }

    // The kind of the call number `index`, counted from 0 in the order they started.
    Kind kind(int index) const {
        std::lock_guard lock(state_->mutex);
        return state_->kinds.at(index);
    }

    // Lets the call number `index` run (also before it has started).
    void release(int index) {
        {
            std::lock_guard lock(state_->mutex);
            state_->released.insert(index);
        }
        state_->changed.notify_all();
    }

private:
    struct State {
        void pass(Kind kind) {
            std::unique_lock lock(mutex);
            const int index = static_cast<int>(kinds.size());
            kinds.push_back(kind);
            changed.wait(lock, [&] { return released.count(index) > 0; });
        }

        mutable std::mutex mutex;
        std::condition_variable changed;
        std::vector<Kind> kinds;
        std::set<int> released;
    };

    // Shared with the calls, which may outlive the test that made them.
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace nivelux
