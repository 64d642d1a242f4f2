/*
 * Turns a view size, a centre offset and a zoom into the whole-pixel rectangle a picture is drawn
 * in, and turns points of the view back into picture pixels. The functions share no state. The
 * size from scaled_size() is what picture_rect() centres and visible_part() then cuts to the view,
 * and offset_keeping_centre() undoes the same arithmetic, so their rounding has to stay in step.
 */
#include "view/view_geometry.h"

#include <algorithm>
#include <cmath>

namespace nivelux {

double stepped_zoom(double zoom, bool zoom_in) {
    const double factor = zoom_in ? 1.1 : 0.9;
    // A fitted zoom may lie outside the limits: from 0.05, a step either way lands on 0.1.
    return std::clamp(zoom * factor, MIN_ZOOM, MAX_ZOOM);
}

int zoom_offset_shift(int extent, double anchor, double before, double after) {
    // Negative when the picture grows: extent 1000, anchor 0.5 and zoom 1 to 2 give 500 - 1000 =
    // -500.
    return static_cast<int>(std::trunc(extent * anchor * before - extent * anchor * after));
}

double fit_zoom(QSize view, QSize picture) {
    if (view.width() < 2 || view.height() < 2 || picture.isEmpty()) {
        return 1.0;
    }
    return std::min(static_cast<double>(view.width()) / picture.width(),
                    static_cast<double>(view.height()) / picture.height());
}

QSize scaled_size(QSize picture, double zoom) {
    return QSize(static_cast<int>(std::trunc(picture.width() * zoom)),
                 static_cast<int>(std::trunc(picture.height() * zoom)));
}

QRect picture_rect(QSize view, QPoint offset, QSize scaled) {
    const int centre_x = view.width() / 2 + offset.x();
    const int centre_y = view.height() / 2 + offset.y();
    return QRect(QPoint(centre_x - scaled.width() / 2, centre_y - scaled.height() / 2), scaled);
}

QRect visible_part(QSize view, const QRect& picture) {
    const QRect shown = picture.intersected(QRect(QPoint(0, 0), view));
    return shown.translated(-picture.topLeft());
}

std::optional<QPoint> picture_pixel_at(QPointF point, QPoint drawn_at, double zoom, QSize picture) {
    if (zoom <= 0.0) {
        return std::nullopt;
    }
    const auto pixel = [zoom](double at, int start) {
        // Floor, not truncation: half a pixel left of the picture must give -1, which is outside,
        // and not 0.
        return static_cast<int>(std::floor((at - start) / zoom));
    };
    const QPoint pixel_at(pixel(point.x(), drawn_at.x()), pixel(point.y(), drawn_at.y()));
    if (!QRect(QPoint(0, 0), picture).contains(pixel_at)) {
        return std::nullopt;
    }
    return pixel_at;
}

// picture_rect() puts the picture's left edge at view / 2 + offset - scaled / 2, so the point in
// the middle of the view lies (scaled / 2 - offset) / zoom picture pixels from that edge.
QPoint offset_keeping_centre(QPoint offset, QSize picture, double before, double after) {
    const QSize scaled_before = scaled_size(picture, before);
    const QSize scaled_after = scaled_size(picture, after);
    const auto axis = [before, after](int half_before, int half_after, int shift) {
        // With a picture 100 wide, offset 10 and zoom 1 to 2, the centre is at 50 - 10 = 40 and
        // the new offset is 100 - 40 * 2 = 20.
        const double centre = (half_before - shift) / before;
        return static_cast<int>(std::lround(half_after - centre * after));
    };
    return QPoint(axis(scaled_before.width() / 2, scaled_after.width() / 2, offset.x()),
                  axis(scaled_before.height() / 2, scaled_after.height() / 2, offset.y()));
}

namespace {

int device_coordinate(int logical, double dpr) {
    return static_cast<int>(std::lround(logical * dpr));
}

}  // namespace

QSize device_size(QSize logical, double dpr) {
    return QSize(device_coordinate(logical.width(), dpr), device_coordinate(logical.height(), dpr));
}

QRect device_rect(const QRect& logical, double dpr) {
    if (logical.isEmpty()) {
        return QRect();
    }
    const QPoint top_left(device_coordinate(logical.left(), dpr),
                          device_coordinate(logical.top(), dpr));
    // The far edge is rounded, not the width. At a ratio of 1.5, logical pixels 0 and 1 become
    // 0..2 and 2..3; rounding each width would make both 2 wide and overlap them.
    const QPoint end(device_coordinate(logical.left() + logical.width(), dpr),
                     device_coordinate(logical.top() + logical.height(), dpr));
    return QRect(top_left, QSize(end.x() - top_left.x(), end.y() - top_left.y()));
}

}  // namespace nivelux
