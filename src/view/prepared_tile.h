#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <opencv2/core.hpp>

namespace nivelux {

// Where the view would place a picture: its size, the pan and the zoom, and the device-pixel
// ratio of its screen, all logical except the ratio. Taken on the user-interface thread, it lets
// another thread render what the view will show.
struct TilePlacement {
    QSize view;
    QPoint offset;
    double zoom = 1.0;
    double dpr = 1.0;
};

// The part `rect` (in rendered pixels) of `source` scaled to `scaled` (logical) at `dpr`, with
// the display gain applied, ready to paint. A null image when nothing of the picture would show.
struct PreparedTile {
    cv::Mat source;
    QSize scaled;
    double dpr = 1.0;
    double gain = 1.0;
    QRect rect;
    QImage image;
};

// The part of a picture rendered at `rendered` size that the view keeps ready: the whole picture
// when it is not much larger than the view (so that panning it never scales again), otherwise
// `visible` with a margin. All in rendered pixels but `view`, which is logical.
QRect tile_extent(QSize view, QSize rendered, const QRect& visible, double dpr);

// Renders the tile the view would hold right after installing `source` at `placement`. Safe on
// any thread: it reads only its arguments. `source` must be displayable (see display_gain.h);
// anything else gives a tile with a null image.
PreparedTile prepare_tile(const cv::Mat& source, const TilePlacement& placement);

// Renders `rect` of `source` scaled to `scaled` at `dpr`, as prepare_tile does once it has
// placed the picture.
PreparedTile render_tile(const cv::Mat& source, QSize scaled, double dpr, const QRect& rect);

}  // namespace nivelux
