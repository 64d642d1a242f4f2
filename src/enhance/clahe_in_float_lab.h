#pragma once

#include <opencv2/core.hpp>

namespace nivelux {

class RowWorkers;

// The lightness CLAHE of a 3-channel BGR picture of any depth (others make it throw cv::Exception)
// whose samples run from 0 to `white`, returned at its own type and scale. The samples are decoded
// from sRGB at float precision and taken to float Lab, where continuous_clahe equalises the
// lightness, and back through OpenCV's float Lab2BGR; a and b are left as they are.
//
// It works a row at a time, so that only the float Lab picture, its lightness before and after
// and the result are ever whole: on a 20-megapixel picture, filling fresh pages for the whole
// intermediate pictures cost more than the arithmetic. The rows are spread over `workers`.
cv::Mat clahe_in_float_lab(const cv::Mat& image, double white, double clip, cv::Size grid,
                           RowWorkers& workers);

}  // namespace nivelux
