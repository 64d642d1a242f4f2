#pragma once

#include <opencv2/core.hpp>

namespace nivelux {

// Raises local contrast by equalising the lightness (L of 8-bit Lab) with OpenCV's CLAHE,
// leaving a and b untouched. Takes an 8-bit, 3-channel BGR image and returns a new one.
// Any other depth makes OpenCV throw cv::Exception.
cv::Mat apply_clahe_color(const cv::Mat& image, double clip = 3.0, cv::Size grid = cv::Size(8, 8));

}  // namespace nivelux
