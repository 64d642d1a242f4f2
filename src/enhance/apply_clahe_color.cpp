#include "enhance/apply_clahe_color.h"

#include <opencv2/imgproc.hpp>

#include <vector>

#include "enhance/clahe_in_float_lab.h"
#include "enhance/row_workers.h"
#include "enhance/usable_cores.h"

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

// A row at a time, so that the channels are never copied out whole: on an 18-megapixel photo
// that took 54 MB more at the batch program's peak.
bool channels_equal(const cv::Mat& image) {
    std::vector<cv::Mat> planes;
    for (int r = 0; r < image.rows; ++r) {
        cv::split(image.row(r), planes);
        // Sample by sample, so that NaN, unequal to itself, counts as a difference.
        if (cv::countNonZero(planes[0] != planes[1]) != 0 ||
            cv::countNonZero(planes[0] != planes[2]) != 0) {
            return false;
        }
    }
    return true;
}

// The three channels' mean in each of them: a grey picture's lightness comes back from Lab with
// its channels a level apart here and there, rounding's doing, and so grey again.
cv::Mat grey_again(const cv::Mat& result) {
    cv::Mat mean;
    cv::transform(result, mean, cv::Matx13f(1.0f / 3, 1.0f / 3, 1.0f / 3));
    cv::Mat grey;
    const cv::Mat planes[] = {mean, mean, mean};
    cv::merge(planes, 3, grey);
    return grey;
}

cv::Mat clahe_of(const cv::Mat& image, double clip, cv::Size grid, RowWorkers& workers) {
    switch (image.depth()) {
        case CV_8U:
            return clahe_of_8_bit(image, clip, grid);
        case CV_16U:
            return clahe_in_float_lab(image, 65535.0, clip, grid, workers);
        default: {
            const double white = ceiling_of(image);
            return white > 0 ? clahe_in_float_lab(image, white, clip, grid, workers)
                             : image.clone();
        }
    }
}

}  // namespace

cv::Mat apply_clahe_color(const cv::Mat& image, double clip, cv::Size grid) {
    RowWorkers workers(usable_cores());
    return apply_clahe_color(image, clip, grid, workers);
}

cv::Mat apply_clahe_color(const cv::Mat& image, double clip, cv::Size grid, RowWorkers& workers) {
    cv::Mat result = clahe_of(image, clip, grid, workers);
    if (image.channels() == 3 && channels_equal(image)) {
        result = grey_again(result);
    }
    return result;
}

}  // namespace nivelux
