#pragma once

#include <opencv2/core.hpp>

namespace nivelux {

// The view's version of a picture: the program keeps its pictures in BGR (or BGRA) order, as
// they are read, restored, enhanced and written, and the view holds RGB with three channels.
// This is the one place the order changes, where a job hands its result to the view. Any depth;
// an alpha channel is dropped.
cv::Mat view_rgb(const cv::Mat& bgr);

}  // namespace nivelux
