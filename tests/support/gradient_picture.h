#pragma once

#include <opencv2/core.hpp>

namespace nivelux {

// An 8-bit BGR picture whose every pixel differs from its neighbours, so that a decode that reads
// the wrong rows or columns shows.
inline cv::Mat gradient(int rows, int cols) {
    cv::Mat picture(rows, cols, CV_8UC3);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            picture.at<cv::Vec3b>(y, x) =
                cv::Vec3b(static_cast<uchar>(4 * x), static_cast<uchar>(8 * y), 128);
        }
    }
    return picture;
}

}  // namespace nivelux
