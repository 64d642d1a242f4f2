/*
 * Passes a photo through restoration and, when a clip is set, CLAHE, both done by the operations
 * object handed in. The steps can be called singly, and the saving function chains them in that
 * order.
 */
#include "pipeline/enhancement.h"

#include <opencv2/imgproc.hpp>

namespace nivelux {

cv::Mat restore_photo(const cv::Mat& photo, const EnhanceSettings& settings,
                      const ImageOperations& operations) {
    return operations.restore(photo, settings.p, settings.q, settings.K);
}

cv::Mat clahe_of_restored(const cv::Mat& restored_bgr, double clip,
                          const ImageOperations& operations) {
    return operations.clahe(restored_bgr, clip, cv::Size(CLAHE_GRID, CLAHE_GRID));
}

// A picture without four channels comes back sharing its pixels with the argument, not as a copy.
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
    // Alpha goes before CLAHE, which takes three channels only.
    const cv::Mat restored = without_alpha(restore_photo(photo, settings, operations));
    if (!settings.clahe_clip) {
        return restored;
    }
    return clahe_of_restored(restored, *settings.clahe_clip, operations);
}

}  // namespace nivelux
