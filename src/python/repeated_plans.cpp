/*
 * Restores pictures with transform planning chosen by their size, and reports each run's time back
 * to the planner. The constructor loads the wisdom file, so its plans are there before the first
 * restoration. A run under measured planning ends by giving the file its chance to be saved.
 */
#include "python/repeated_plans.h"

#include <chrono>
#include <utility>

#include "enhance/restoration_workspace.h"

namespace nivelux::python {

RepeatedPlans::RepeatedPlans(std::filesystem::path wisdom) : file_(std::move(wisdom)) {
    file_.load();
}

ImageOperations RepeatedPlans::operations() {
    ImageOperations operations;
    // The lambda holds this, so the RepeatedPlans must outlive the operations.
    operations.restore = [this](const cv::Mat& image, double p, double q, double K) {
        return restore(image, p, q, K);
    };
    return operations;
}

cv::Mat RepeatedPlans::restore(const cv::Mat& image, double p, double q, double K) {
    const PhotoSize size{image.rows, image.cols};
    const FftPlanning planning = planning_.planning_for(size);
    const auto started = std::chrono::steady_clock::now();
    RestorationWorkspace workspace(planning);
    cv::Mat restored = workspace.restore(image, p, q, K);
    // A restoration that throws never gets here, so only finished runs are recorded.
    planning_.record(
        size, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    if (planning == FftPlanning::measured) {
        save_if_measured();
    }
    return restored;
}

void RepeatedPlans::save_if_measured() {
    std::lock_guard lock(file_mutex_);
    file_.save_if_measured();
}

}  // namespace nivelux::python
