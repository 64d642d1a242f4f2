#pragma once

#include <functional>

#include <opencv2/core.hpp>

namespace nivelux {

class RowWorkers;

// The enhancement's operations read a picture's samples at single precision (see
// restore_image_frequency_domain.h), where a double beyond 3.4e38 is an infinity, which the
// transform spreads over its whole channel, and one below about 1e-38 loses its digits or
// becomes 0. A double picture whose largest magnitude lies outside single precision's normal
// range is therefore handed to `operation` scaled by a power of two to a largest magnitude
// between 1 and 2, and its result scaled back by the inverse power. Powers of two move only the
// exponent, so no digit is lost on the way, and both operations are unchanged by such a scaling
// (the restoration is linear and clipped at the picture's own largest sample; CLAHE takes that
// sample as white). Any other picture goes to `operation` as it is. The picture must be finite.
cv::Mat within_float_range(const cv::Mat& picture,
                           const std::function<cv::Mat(const cv::Mat&)>& operation);
// The same, with the largest magnitude found on the threads of `workers`.
cv::Mat within_float_range(const cv::Mat& picture,
                           const std::function<cv::Mat(const cv::Mat&)>& operation,
                           RowWorkers& workers);

}  // namespace nivelux
