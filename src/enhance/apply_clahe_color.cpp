#include "enhance/apply_clahe_color.h"

#include <opencv2/imgproc.hpp>

#include <utility>
#include <vector>

#include "enhance/continuous_clahe.h"
#include "enhance/decode_srgb.h"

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

// On float BGR from 0 to 1, the range OpenCV's float Lab expects (taken over, as the picture is
// decoded in place); float L runs from 0 to 100. Only the lightness plane is taken out and put
// back, so that a and b are never copied. The way back is OpenCV's sRGB Lab2BGR, which computes
// at float precision.
cv::Mat clahe_of_unit_float(cv::Mat bgr, double clip, cv::Size grid) {
    constexpr double LEVELS_PER_L = 255.0 / 100.0;
    decode_srgb(bgr);
    cv::Mat lab;
    cv::cvtColor(bgr, lab, cv::COLOR_LBGR2Lab);
    bgr.release();
    cv::Mat lightness;
    cv::extractChannel(lab, lightness, 0);
    lightness.convertTo(lightness, CV_32F, LEVELS_PER_L);
    cv::Mat equalised = continuous_clahe(lightness, clip, grid);
    lightness.release();
    equalised.convertTo(equalised, CV_32F, 1.0 / LEVELS_PER_L);
    cv::insertChannel(equalised, lab, 0);
    equalised.release();
    cv::Mat result;
    cv::cvtColor(lab, result, cv::COLOR_Lab2BGR);
    return result;
}

cv::Mat clahe_of_scaled(const cv::Mat& image, double white, double clip, cv::Size grid) {
    cv::Mat unit;
    image.convertTo(unit, CV_32F, 1.0 / white);
    unit = clahe_of_unit_float(std::move(unit), clip, grid);
    cv::Mat result;
    unit.convertTo(result, image.type(), white);
    return result;
}

// The largest sample, or 0 when there is no usable one (see the header).
double ceiling_of(const cv::Mat& image) {
    if (!cv::checkRange(image)) {
        return 0;
    }
    double largest = 0;
    cv::minMaxIdx(image.reshape(1), nullptr, &largest);
    return largest;
}

}  // namespace

cv::Mat apply_clahe_color(const cv::Mat& image, double clip, cv::Size grid) {
    switch (image.depth()) {
        case CV_8U:
            return clahe_of_8_bit(image, clip, grid);
        case CV_16U:
            return clahe_of_scaled(image, 65535.0, clip, grid);
        default: {
            const double white = ceiling_of(image);
            return white > 0 ? clahe_of_scaled(image, white, clip, grid) : image.clone();
        }
    }
}

}  // namespace nivelux
