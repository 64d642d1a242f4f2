#include "enhance/apply_clahe_color.h"

#include <opencv2/imgproc.hpp>

#include <vector>

namespace nivelux {

cv::Mat apply_clahe_color(const cv::Mat& image, double clip, cv::Size grid) {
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

}  // namespace nivelux
