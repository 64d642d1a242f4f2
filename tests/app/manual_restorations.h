#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <opencv2/core.hpp>

#include "pipeline/image_operations.h"

namespace nivelux {

// A stand-in for the restoration whose calls end when the test says so, each with the result
// the test gives, so that the order in which jobs finish is decided by the test.
class ManualRestorations {
public:
    struct Call {
        cv::Mat image;
        double p, q, K;
    };

    ImageOperations operations() const {
        ImageOperations operations;
        operations.restore = [state = state_](const cv::Mat& image, double p, double q, double K) {
            std::unique_lock lock(state->mutex);
            const int index = static_cast<int>(state->calls.size());
            state->calls.push_back({image, p, q, K});
            state->changed.wait(lock, [&] { return state->outcomes.count(index) > 0; });
            const cv::Mat result = state->outcomes[index];
            ++state->returned;
            if (result.empty()) {
                throw std::runtime_error("restoration failed");
            }
            return result;
        };
        return operations;
    }

    int started() const {
        std::lock_guard lock(state_->mutex);
        return static_cast<int>(state_->calls.size());
    }

    // Calls that have ended, with a result or by throwing.
    int returned() const {
        std::lock_guard lock(state_->mutex);
        return state_->returned;
    }

    Call call(int index) const {
        std::lock_guard lock(state_->mutex);
        return state_->calls.at(index);
    }

    // Ends the call number `index` (counted from 0 in the order they started) with `result`.
    void finish(int index, const cv::Mat& result) { settle(index, result); }

    // Makes the call number `index` throw.
    void fail(int index) { settle(index, cv::Mat()); }

private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable changed;
        std::vector<Call> calls;
        std::map<int, cv::Mat> outcomes;  // an empty Mat means the call fails
        int returned = 0;
    };

    void settle(int index, const cv::Mat& outcome) {
        {
            std::lock_guard lock(state_->mutex);
            state_->outcomes[index] = outcome;
        }
        state_->changed.notify_all();
    }

    // Shared with the calls, which may outlive the test that made them.
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace nivelux
