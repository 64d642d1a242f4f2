/*
 * Chooses the route by sample depth: 8-bit images are handled here, while the others go to
 * clahe_in_float_lab with the value that counts as white.
 */
#include "enhance/apply_clahe_color.h"

#include <opencv2/imgproc.hpp>

#include <vector>

#include "enhance/clahe_in_float_lab.h"

namespace nivelux {

namespace {

cv::Mat clahe_of_8_bit(const cv::Mat& image, double clip, cv::Size grid) {
    cv::Mat lab;
    cv::cvtColor(image, lab, cv::COLOR_BGR2Lab);
    std::vector<cv::Mat> planes;
    cv::split(lab, planes);
    cv::createCLAHE(clip, grid)->apply(planes[0], planes[0]);
    cv::merge(planes, lab);
    cv::Mat result;
    cv::cvtColor(lab, result, cv::COLOR_Lab2BGR);
    return result;
}

// The largest sample, or 0 when there is no usable one (see the header).
double ceiling_of(const cv::Mat& image) {
    // Checked first, because a NaN or infinity would make the maximum useless as a white point.
    if (!cv::checkRange(image)) {
        return 0;
    }
    double largest = 0;
    // Seen as one channel, so that blue, green and red share one maximum and keep their balance.
    cv::minMaxIdx(image.reshape(1), nullptr, &largest);
    return largest;
}

}  // namespace

cv::Mat apply_clahe_color(const cv::Mat& image, double clip, cv::Size grid) {
    switch (image.depth()) {
        case CV_8U:
            return clahe_of_8_bit(image, clip, grid);
        case CV_16U:
            return clahe_in_float_lab(image, 65535.0, clip, grid);
        default: {
            const double white = ceiling_of(image);
            // Cloned, so that the result never shares its samples with the input. The test also
            // prevents a division by zero white.
            return white > 0 ? clahe_in_float_lab(image, white, clip, grid) : image.clone();
        }
    }
}

}  // namespace nivelux
