#pragma once

#include <opencv2/core.hpp>

namespace nivelux {

// A grey picture (one channel, or grey and alpha) as decode_image widens a grey file's: BGR with
// three equal channels, or BGRA with the alpha kept.
cv::Mat widen_grey(const cv::Mat& image);

}  // namespace nivelux
