#pragma once

#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QSize>
#include <optional>

namespace nivelux {

// Zoom limits of the wheel; the fit-to-view zoom itself is not clamped.
inline constexpr double MIN_ZOOM = 0.1;
inline constexpr double MAX_ZOOM = 10.0;

// The zoom after one wheel step: times 1.1 in, times 0.9 out (not 1/1.1), clamped to
// [MIN_ZOOM, MAX_ZOOM].
double stepped_zoom(double zoom, bool zoom_in);

// How far the picture's centre moves along one axis when the zoom changes from `before` to
// `after`, so that the point at `anchor` (a fraction of the picture's extent) ends up where the
// picture's growth leaves it; truncated toward zero.
int zoom_offset_shift(int extent, double anchor, double before, double after);

// The zoom that fits a picture of `picture` size into `view`; 1.0 while the view is not laid
// out yet (narrower or lower than 2 pixels) or the picture is empty.
double fit_zoom(QSize view, QSize picture);

// The picture's size on screen: each side times the zoom, truncated.
QSize scaled_size(QSize picture, double zoom);

// Where a picture of `scaled` size is drawn in `view`: centred on the view's centre moved by
// `offset`, the odd pixel going right and down.
QRect picture_rect(QSize view, QPoint offset, QSize scaled);

// The part of a picture drawn at `picture` that falls inside `view`, in the picture's own
// coordinates (pixel (0, 0) being its top-left corner); empty when nothing shows.
QRect visible_part(QSize view, const QRect& picture);

// The pixel of a picture of `picture` size drawn at `zoom` with its top-left corner at
// `drawn_at` that lies under `point` (view coordinates, fractions allowed); nothing when the point
// is off the picture.
std::optional<QPoint> picture_pixel_at(QPointF point, QPoint drawn_at, double zoom, QSize picture);

// The offset that keeps the picture's point now in the middle of the view there when the
// zoom changes from `before` to `after`, so that a change of scale does not jump elsewhere.
QPoint offset_keeping_centre(QPoint offset, QSize picture, double before, double after);

// A screen with a device-pixel ratio above 1 shows more than one pixel per logical pixel; the
// picture is rendered in those pixels so that it stays sharp, while all the geometry above stays
// logical. These map logical sizes and rectangles to rendered pixels, rounding each edge, so that
// rectangles side by side stay side by side and a whole picture maps onto its rendered size.
QSize device_size(QSize logical, double dpr);
QRect device_rect(const QRect& logical, double dpr);

}  // namespace nivelux
