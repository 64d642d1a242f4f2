/*
 * Runs the restoration and the optional lightness CLAHE with the functions that ImageOperations
 * supplies. Both steps pass through one wrapper that checks the samples before and after the
 * operation. enhance_for_saving chains them, dropping the alpha channel in between.
 */
#include "pipeline/enhancement.h"

#include <opencv2/imgproc.hpp>

#include "pipeline/finite_samples.h"
#include "pipeline/float_range_scaling.h"

namespace nivelux {

namespace {

// Every operation goes through here, so the window, the batch program and the module refuse
// the same pictures with the same reason, and none hands back a picture of NaN.
template <typename Operation>
cv::Mat with_finite_samples(const cv::Mat& picture, const Operation& operation,
                            RowWorkers* workers) {
    // Both branches take the same steps in the same order, with or without helpers for the rows.
    // The input is checked first, so a bad photo is reported as such and not as a bad result.
    if (workers == nullptr) {
        require_finite_samples(picture);
        cv::Mat result = within_float_range(picture, operation);
        require_finite_samples(result, "the enhanced picture");
        return result;
    }
    require_finite_samples(picture, "the picture", *workers);
    cv::Mat result = within_float_range(picture, operation, *workers);
    require_finite_samples(result, "the enhanced picture", *workers);
    return result;
}

}  // namespace

cv::Mat restore_photo(const cv::Mat& photo, const EnhanceSettings& settings,
                      const ImageOperations& operations) {
    return with_finite_samples(
        photo,
        [&](const cv::Mat& picture) {
            // Works on the picture handed in, not on the captured photo, as it may be a copy
            // scaled into single precision's range.
            return operations.restore(picture, settings.p, settings.q, settings.K);
        },
        operations.row_workers);
}

cv::Mat clahe_of_restored(const cv::Mat& restored_bgr, double clip,
                          const ImageOperations& operations) {
    return with_finite_samples(
        restored_bgr,
        [&](const cv::Mat& picture) {
            return operations.clahe(picture, clip, cv::Size(CLAHE_GRID, CLAHE_GRID));
        },
        operations.row_workers);
}

// A picture without four channels comes back sharing its pixels with the argument, so writing into
// the result would change the caller's picture too.
cv::Mat without_alpha(const cv::Mat& picture) {
    if (picture.channels() != 4) {
        return picture;
    }
    cv::Mat bgr;
    cv::cvtColor(picture, bgr, cv::COLOR_BGRA2BGR);
    return bgr;
}

cv::Mat enhance_for_saving(const cv::Mat& photo, const EnhanceSettings& settings,
                           const ImageOperations& operations) {
    // The alpha goes before CLAHE, which takes three channels only.
    const cv::Mat restored = without_alpha(restore_photo(photo, settings, operations));
    if (!settings.clahe_clip) {
        return restored;
    }
    return clahe_of_restored(restored, *settings.clahe_clip, operations);
}

}  // namespace nivelux
