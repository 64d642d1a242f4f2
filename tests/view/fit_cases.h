#pragma once

#include <QRect>
#include <QSize>
#include <opencv2/core.hpp>

namespace nivelux {

// Pictures installed in views of a given logical size, with the zoom that fits them and the
// logical rectangle they are drawn in: the same whatever the screen's pixel density.
struct FitCase {
    cv::Size picture;
    QSize view;
    double base_zoom;
    QRect placed;
};

inline const FitCase FIT_CASES[] = {
    {{400, 200}, {200, 150}, 0.5, {0, 25, 200, 100}},
    {{100, 50}, {80, 60}, 0.8, {0, 10, 80, 40}},
    {{4000, 2000}, {200, 100}, 0.05, {0, 0, 200, 100}},
    {{4, 2}, {200, 100}, 50.0, {0, 0, 200, 100}},
};

}  // namespace nivelux
