#pragma once

#include <optional>

#include <opencv2/core.hpp>

namespace nivelux {

struct EnhanceSettings {
    double p = 0.34;
    double q = 0.60;
    double K = 0.04;
    std::optional<double> clahe_clip;
};

// The picture the window would save for `image` (BGR or BGRA, as read) with these settings: the
// restored version, or its lightness CLAHE when a clip is given, in BGR with three channels and
// the source's sample depth. Throws cv::Exception when OpenCV rejects the image (CLAHE takes
// 8-bit images only).
cv::Mat enhance_for_saving(const cv::Mat& image, const EnhanceSettings& settings);

}  // namespace nivelux
