#pragma once

#include <opencv2/core.hpp>

namespace nivelux {

// Sharpens an image by inverse-filtering every channel in the 2-D frequency domain.
// The blur is modelled as H = exp(-(u^2 + v^2)^p * (A/2)^p / 2) with
// A = sqrt(((1 - q) / q)^2 * Gamma(1/p) / Gamma(3/p)), on integer frequency-bin indices,
// and inverted Wiener-style as W = H / (H^2 + K/10).
// Returns a new image of the same size, channel count and element type; the input is only read.
// Safe to call from several threads at once.
//
// Samples pass through single precision on the way in and on the way out. The result is then
// clipped to [0, ceiling], floor first, where the ceiling is the element type's maximum for
// integer types and the image's largest sample (1 if that is 0) for floating-point ones, and
// integer results are truncated toward zero. Accepts 8-, 16- and 32-bit integer and 32- and
// 64-bit floating-point samples with any channel count; other element types throw cv::Exception.
cv::Mat restore_image_frequency_domain(const cv::Mat& image, double p, double q, double K);

}  // namespace nivelux
