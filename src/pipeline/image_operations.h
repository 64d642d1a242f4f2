#pragma once

#include <functional>

#include <opencv2/core.hpp>

#include "enhance/apply_clahe_color.h"
#include "enhance/restore_image_frequency_domain.h"

namespace nivelux {

class RowWorkers;

// The two image operations the window's jobs run. The program uses the real ones; tests put in
// their own to decide when each job ends and to make one fail.
struct ImageOperations {
    std::function<cv::Mat(const cv::Mat& image, double p, double q, double K)> restore =
        restore_image_frequency_domain;
    std::function<cv::Mat(const cv::Mat& image, double clip, cv::Size grid)> clahe =
        [](const cv::Mat& image, double clip, cv::Size grid) {
            return apply_clahe_color(image, clip, grid);
        };
    // Where the checks around the operations (finite_samples.h, float_range_scaling.h) run their
    // row passes; absent, each pass starts helpers of its own.
    RowWorkers* row_workers = nullptr;
};

}  // namespace nivelux
