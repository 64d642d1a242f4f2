#pragma once

#include <opencv2/core.hpp>

namespace nivelux {

// Turns sRGB-encoded float samples from 0 to 1 into linear light, in place (values outside are
// taken as the nearer end). OpenCV's own float BGR2Lab does this through a table that resolves
// each channel to a 512th only, so the lightness of a 16-bit picture would come out in steps of
// half an 8-bit level; its linear conversions (LBGR2Lab) take the result at float precision.
void decode_srgb(cv::Mat& unit_samples);

}  // namespace nivelux
