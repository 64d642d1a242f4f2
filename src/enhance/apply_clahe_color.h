#pragma once

#include <opencv2/core.hpp>

namespace nivelux {

class RowWorkers;

// Raises local contrast by equalising the lightness (L of Lab) with CLAHE, leaving a and b as
// they are. Takes a 3-channel BGR image of any depth and returns a new one of the same type and
// size.
//
// 8-bit images go through OpenCV's 8-bit Lab and cv::createCLAHE. Deeper ones go through float
// Lab and continuous_clahe, which applies the same clip limit to the same 256 lightness levels
// but maps the lightness between them smoothly, so that a 16-bit photo keeps its fine steps and
// its result, reduced to 8 bits, stays close to the 8-bit result of the same photo. 16-bit
// samples are read on their full scale (65535 is white). Floating-point images (and signed
// integers, which have no agreed white) are read with their largest sample as white and
// returned on their own scale; samples below zero count as black. One whose samples are all at
// or below zero, or that holds a NaN or infinity, has no lightness to go by and is returned as
// it is. A grey picture (three equal channels) gives a grey one: its lightness, brought back from
// Lab, in each channel (a level at most from each channel's own return from Lab).
cv::Mat apply_clahe_color(const cv::Mat& image, double clip = 3.0, cv::Size grid = cv::Size(8, 8));
// The same, with the row passes of deeper pictures on the threads of `workers`.
cv::Mat apply_clahe_color(const cv::Mat& image, double clip, cv::Size grid, RowWorkers& workers);

}  // namespace nivelux
