/*
 * Runs an operation on a picture, first rescaling doubles that single precision can't hold well.
 * Other depths go straight to the operation; for doubles, a pass over the rows finds the largest
 * magnitude, whose binary exponent sets the scaling before the operation and its inverse after it.
 */
#include "pipeline/float_range_scaling.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "enhance/parallel_rows.h"
#include "enhance/row_workers.h"
#include "enhance/usable_cores.h"

namespace nivelux {

namespace {

// Row by row on the usable cores, as a photo's worth of doubles is read in a fraction of the
// time on one.
double largest_magnitude(const cv::Mat& picture, RowWorkers& workers) {
    if (picture.empty()) {
        return 0;
    }
    // One slot per row lets the threads write without a lock; the slots are compared only after
    // the pass.
    std::vector<double> largest(static_cast<std::size_t>(picture.rows), 0.0);
    parallel_rows(workers, 0, picture.rows, [&](int r) {
        double least = 0;
        double most = 0;
        // As a single channel, every sample of the row counts, whichever channel it belongs to.
        cv::minMaxIdx(picture.row(r).reshape(1), &least, &most);
        largest[static_cast<std::size_t>(r)] = std::max(std::abs(least), std::abs(most));
    });
    return *std::max_element(largest.begin(), largest.end());
}

bool within_normal_floats(double magnitude) {
    // Zero counts as normal because an all-zero picture has no exponent to scale by.
    return magnitude == 0 || (magnitude >= FLT_MIN && magnitude <= FLT_MAX);
}

// In two steps, as the power for the least doubles is beyond the largest.
cv::Mat scaled_by_power_of_two(const cv::Mat& picture, int exponent) {
    // An exponent of 1074 becomes 537 and 537, each a power a double can hold, where 2^1074 is
    // not. Taking the second step as the remainder keeps the sum exact for odd exponents.
    const int first = exponent / 2;
    cv::Mat scaled;
    picture.convertTo(scaled, CV_64F, std::ldexp(1.0, first));
    scaled.convertTo(scaled, CV_64F, std::ldexp(1.0, exponent - first));
    return scaled;
}

}  // namespace

cv::Mat within_float_range(const cv::Mat& picture,
                           const std::function<cv::Mat(const cv::Mat&)>& operation) {
    if (picture.depth() != CV_64F) {
        return operation(picture);
    }
    RowWorkers workers(usable_cores());
    return within_float_range(picture, operation, workers);
}

cv::Mat within_float_range(const cv::Mat& picture,
                           const std::function<cv::Mat(const cv::Mat&)>& operation,
                           RowWorkers& workers) {
    if (picture.depth() != CV_64F) {
        return operation(picture);
    }
    const double magnitude = largest_magnitude(picture, workers);
    if (within_normal_floats(magnitude)) {
        return operation(picture);
    }
    // For a magnitude of 1e39 this is 129, and 1e39 / 2^129 is about 1.47.
    const int exponent = std::ilogb(magnitude);
    cv::Mat scaled = scaled_by_power_of_two(picture, -exponent);
    const cv::Mat result = operation(scaled);
    // Lets go of the scaled copy before scaling back allocates another picture.
    scaled.release();
    return scaled_by_power_of_two(result, exponent);
}

}  // namespace nivelux
