/*
 * Works out which part of a scaled picture to keep rendered, and renders it into a QImage.
 * prepare_tile scales and places the picture, converts the visible part to rendered pixels, then
 * calls tile_extent and render_tile. The canvas uses the same two functions, so a tile prepared
 * for an unchanged placement matches the one it wants.
 */
#include "view/prepared_tile.h"

#include <cmath>

#include "view/display_gain.h"
#include "view/scaled_region.h"
#include "view/view_geometry.h"

namespace nivelux {

namespace {

// Extra scaled pixels kept around the visible part, so that most drag steps need no scaling.
constexpr int TILE_MARGIN = 128;

}  // namespace

QRect tile_extent(QSize view, QSize rendered, const QRect& visible, double dpr) {
    const QRect picture(QPoint(0, 0), rendered);
    const QSize view_rendered = device_size(view, dpr);
    const int margin = static_cast<int>(std::lround(TILE_MARGIN * dpr));
    // The area of the view with a margin on each side: 1000 by 800 at ratio 1 gives 1256 by 1056,
    // or 1326336 pixels. The products are 64-bit because a strongly enlarged picture can exceed an
    // int.
    const qint64 budget =
        qint64(view_rendered.width() + 2 * margin) * qint64(view_rendered.height() + 2 * margin);
    if (qint64(rendered.width()) * rendered.height() <= budget) {
        return picture;
    }
    if (visible.isEmpty()) {
        return QRect();
    }
    return visible.adjusted(-margin, -margin, margin, margin).intersected(picture);
}

PreparedTile prepare_tile(const cv::Mat& source, const TilePlacement& placement) {
    if (source.empty() || !is_displayable(source)) {
        return {};
    }
    const QSize scaled = scaled_size(QSize(source.cols, source.rows), placement.zoom);
    if (scaled.isEmpty()) {
        return {};
    }
    const QRect drawn = picture_rect(placement.view, placement.offset, scaled);
    const QRect visible = device_rect(visible_part(placement.view, drawn), placement.dpr);
    const QSize rendered = device_size(scaled, placement.dpr);
    return render_tile(source, scaled, placement.dpr,
                       tile_extent(placement.view, rendered, visible, placement.dpr));
}

PreparedTile render_tile(const cv::Mat& source, QSize scaled, double dpr, const QRect& rect) {
    PreparedTile tile{source, scaled, dpr, display_gain(source), rect, QImage()};
    tile.image = QImage(rect.size(), QImage::Format_RGB32);
    // An empty `rect` gives a null image too; clearing tile.rect keeps it from claiming pixels
    // that are not there.
    if (tile.image.isNull()) {
        tile.rect = QRect();
        return tile;
    }
    const QSize rendered = device_size(scaled, dpr);
    render_scaled_region(source, cv::Size(rendered.width(), rendered.height()),
                         cv::Rect(rect.x(), rect.y(), rect.width(), rect.height()), tile.gain,
                         tile.image, QPoint(0, 0));
    tile.image.setDevicePixelRatio(dpr);
    return tile;
}

}  // namespace nivelux
