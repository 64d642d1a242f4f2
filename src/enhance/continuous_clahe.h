#pragma once

#include <opencv2/core.hpp>

namespace nivelux {

class RowWorkers;

// OpenCV's 8-bit CLAHE carried over to lightness that needn't be whole levels. `levels` is a
// CV_32FC1 plane on the 8-bit scale, 0 to 255 (values outside are taken as the nearer end); the
// result is the same, at float precision.
//
// Tiles, clip limit (clip * tile area / 256 counts), the spreading of the clipped counts and the
// bilinear blend between tiles are OpenCV's, and the histogram counts each sample at its nearest
// whole level, so a plane of whole levels maps as cv::createCLAHE maps it at 8 bits, before its
// rounding. Between two whole levels, each tile's table is interpolated linearly, which keeps
// the finer steps of deeper pictures instead of banding them into 256.
cv::Mat continuous_clahe(const cv::Mat& levels, double clip, cv::Size grid);
// The same, with the tiles and rows spread over the threads of `workers`.
cv::Mat continuous_clahe(const cv::Mat& levels, double clip, cv::Size grid, RowWorkers& workers);

}  // namespace nivelux
