/*
 * Decides whether an image can be shown and by what factor its samples reach screen levels; only
 * floating-point images have their samples scanned for it.
 */
#include "view/display_gain.h"

#include <algorithm>

namespace nivelux {

bool is_displayable(const cv::Mat& image) {
    const int depth = image.depth();
    const bool known_depth =
        depth == CV_8U || depth == CV_16U || depth == CV_32F || depth == CV_64F;
    return known_depth && image.channels() >= 1 && image.channels() <= 4;
}

double display_gain(const cv::Mat& image) {
    switch (image.depth()) {
        case CV_16U:
            return 1.0 / 257.0;
        case CV_32F:
        case CV_64F: {
            double lowest = 0.0;
            double highest = 0.0;
            // reshape(1) presents the channels as one, so the maximum spans them all.
            cv::minMaxLoc(image.reshape(1), &lowest, &highest);
            return 255.0 / std::max(1.0, highest);
        }
        default:
            return 1.0;
    }
}

}  // namespace nivelux
