#pragma once

#include <QImage>
#include <QPoint>
#include <opencv2/core.hpp>

namespace nivelux {

// Draws the rectangle `region` of the picture that cv::resize(source, scaled, INTER_AREA) would
// produce, without producing the rest of it: the work and memory follow the region's size, not
// the scaled picture's. Each sample is taken from the same source pixels with the same weights
// as cv::resize uses (averaging boxes when shrinking, blending at box edges when enlarging), so a
// region matches the whole scaled picture to within a grey level, and regions drawn side by side
// join without a seam.
//
// The samples are multiplied by `gain`, rounded and clamped to 0..255, and written into `target`
// (Format_RGB32) with the region's top-left corner at `at`. A 1- or 2-channel source is drawn
// grey, a 4-channel one without its alpha. `source` must be displayable (see display_gain.h).
void render_scaled_region(const cv::Mat& source, cv::Size scaled, const cv::Rect& region,
                          double gain, QImage& target, QPoint at);

}  // namespace nivelux
