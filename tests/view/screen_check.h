#pragma once

#include <QImage>
#include <QRect>
#include <algorithm>
#include <cstdlib>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

// Pictures and screen comparisons shared by the view's widget tests.

namespace nivelux {

// A picture in which every pixel differs from its neighbours, so that any misplaced or blurred
// pixel shows.
inline cv::Mat noise(cv::Size size) {
    cv::Mat image(size, CV_8UC3);
    cv::RNG rng(size.area());
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    return image;
}

// The largest difference between the screen and `picture` scaled as a whole by cv::resize and
// placed at `placed`, both in the screen's own pixels; the rest of the screen must be black.
inline int screen_error(const QImage& screen, const cv::Mat& picture, const QRect& placed) {
    cv::Mat scaled;
    cv::resize(picture, scaled, cv::Size(placed.width(), placed.height()), 0, 0, cv::INTER_AREA);
    int worst = 0;
    for (int y = 0; y < screen.height(); ++y) {
        for (int x = 0; x < screen.width(); ++x) {
            const QRgb shown = screen.pixel(x, y);
            cv::Vec3b wanted(0, 0, 0);
            if (placed.contains(x, y)) {
                wanted = scaled.at<cv::Vec3b>(y - placed.y(), x - placed.x());
            }
            worst =
                std::max({worst, std::abs(qRed(shown) - wanted[0]),
                          std::abs(qGreen(shown) - wanted[1]), std::abs(qBlue(shown) - wanted[2])});
        }
    }
    return worst;
}

}  // namespace nivelux
