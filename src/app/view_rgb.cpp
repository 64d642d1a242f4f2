#include "app/view_rgb.h"

#include <opencv2/imgproc.hpp>

#include "enhance/huge_pages.h"

namespace nivelux {

cv::Mat view_rgb(const cv::Mat& bgr) {
    // A photo's worth of fresh memory costs more to fault in page by page than the conversion
    // itself, so the result asks for huge pages first.
    cv::Mat rgb(bgr.size(), CV_MAKETYPE(bgr.depth(), 3));
    advise_huge_pages(rgb.data, rgb.total() * rgb.elemSize());
    if (bgr.depth() != CV_64F) {
        cv::cvtColor(bgr, rgb, bgr.channels() == 4 ? cv::COLOR_BGRA2RGB : cv::COLOR_BGR2RGB);
        return rgb;
    }
    // cvtColor rejects double samples, which mixChannels takes.
    const int from_to[] = {0, 2, 1, 1, 2, 0};
    cv::mixChannels(&bgr, 1, &rgb, 1, from_to, 3);
    return rgb;
}

}  // namespace nivelux
