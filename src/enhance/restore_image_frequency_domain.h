#pragma once

#include <opencv2/core.hpp>

namespace nivelux {

// Sharpens an image by inverse-filtering every channel in the 2-D frequency domain.
// The blur is modelled as H = exp(-(u^2 + v^2)^p * (A/2)^p / 2) with
// A = sqrt(((1 - q) / q)^2 * Gamma(1/p) / Gamma(3/p)), on integer frequency-bin indices,
// and inverted Wiener-style as W = H / (H^2 + K/10).
// Returns a new image of the same size, channel count and element type; the input is only read.
// Safe to call from several threads at once.
cv::Mat restore_image_frequency_domain(const cv::Mat& image, double p, double q, double K);

}  // namespace nivelux
