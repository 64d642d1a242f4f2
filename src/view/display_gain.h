#pragma once

#include <opencv2/core.hpp>

namespace nivelux {

// Whether the view can show this image: 8-bit, 16-bit or floating-point samples, 1 to 4 channels.
bool is_displayable(const cv::Mat& image);

// The factor that brings the image's samples to the 0..255 range of the screen: 1 for 8 bits,
// 1/257 for 16 bits (the high byte, rounded), and for floating point 255 over the largest sample
// or over 1.0 when no sample is larger, so that a 0..1 image keeps its brightness.
double display_gain(const cv::Mat& image);

}  // namespace nivelux
