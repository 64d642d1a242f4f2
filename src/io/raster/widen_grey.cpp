#include "io/raster/widen_grey.h"

#include <vector>

namespace nivelux {

// Merging planes works at every sample depth, where cvtColor would reject double samples.
cv::Mat widen_grey(const cv::Mat& image) {
    std::vector<cv::Mat> planes;
    cv::split(image, planes);
    std::vector<cv::Mat> widened{planes[0], planes[0], planes[0]};
    if (planes.size() == 2) {
        widened.push_back(planes[1]);
    }
    cv::Mat result;
    cv::merge(widened, result);
    return result;
}

}  // namespace nivelux
