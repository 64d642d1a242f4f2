/*
 * Keeps one rendered tile of the scaled picture and moves, extends or replaces it as the view
 * changes. A new picture, version, zoom or pan goes through _update_canvas, which places the
 * picture in drawn_rect_, has update_tile cover the visible part and requests a paint; paintEvent
 * then draws the tile relative to drawn_rect_. A tile belongs to one source image, logical scaled
 * size and device-pixel ratio: while these match, only missing bands are rendered.
 * share_view_state passes the present placement to the tile preparer, whose offer can spare a
 * redraw the rendering.
 */
#include "view/image_canvas.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QWheelEvent>
#include <algorithm>
#include <iterator>
#include <vector>

#include "view/display_gain.h"
#include "view/scaled_region.h"
#include "view/view_geometry.h"

namespace nivelux {

namespace {

// Compares the buffer's address and layout, not the samples, so it costs the same for a picture of
// any size. Samples changed in place therefore still count as the same image; new content needs a
// new buffer.
bool same_image(const cv::Mat& a, const cv::Mat& b) {
    return a.data == b.data && a.size == b.size && a.type() == b.type() && a.step == b.step;
}

// The parts of `whole` outside `kept` (which lies inside it): up to four bands.
std::vector<QRect> uncovered_parts(const QRect& whole, const QRect& kept) {
    if (kept.isEmpty()) {
        return {whole};
    }
    // The top and bottom bands take the full width and the side bands only the height of `kept`,
    // so no two overlap. QRect's right() and bottom() are the last pixels inside: with `whole`
    // spanning 0..99 and `kept` 20..79, the right band starts at 80 and is 99 - 79 = 20 wide.
    const std::vector<QRect> bands = {
        QRect(whole.left(), whole.top(), whole.width(), kept.top() - whole.top()),
        QRect(whole.left(), kept.bottom() + 1, whole.width(), whole.bottom() - kept.bottom()),
        QRect(whole.left(), kept.top(), kept.left() - whole.left(), kept.height()),
        QRect(kept.right() + 1, kept.top(), whole.right() - kept.right(), kept.height()),
    };
    std::vector<QRect> parts;
    for (const QRect& band : bands) {
        if (!band.isEmpty()) {
            parts.push_back(band);
        }
    }
    return parts;
}

}  // namespace

ImageCanvas::ImageCanvas(QWidget* parent) : QWidget(parent) {
    // paintEvent fills the whole area itself, so Qt need not erase it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    // For the pixel under the pointer, which the window reports without a button held.
    setMouseTracking(true);
    share_view_state();
}

void ImageCanvas::show_images(const cv::Mat& orig, const cv::Mat& proc, const cv::Mat& clahe,
                              bool reset_zoom) {
    orig_image = orig;
    proc_image = proc;
    clahe_image = clahe;
    // Set before the fit below, because _calculate_base_zoom measures the image that view_mode
    // selects.
    view_mode = ViewMode::procesada;
    if (reset_zoom || !base_zoom) {
        base_zoom = _calculate_base_zoom();
        zoom = *base_zoom;
        offset_x = 0;
        offset_y = 0;
    }
    img_width = proc.cols;
    img_height = proc.rows;
    _update_canvas();
}

cv::Mat ImageCanvas::_get_current_image() const {
    switch (view_mode) {
        case ViewMode::original:
            return orig_image;
        case ViewMode::procesada:
            return proc_image;
        case ViewMode::clahe:
            return clahe_image;
    }
    return cv::Mat();
}

double ImageCanvas::_calculate_base_zoom() const {
    const cv::Mat img = _get_current_image();
    return fit_zoom(size(), QSize(img.cols, img.rows));
}

// The window sets zoom and offsets directly before asking for a redraw, and the view's size and
// screen change between redraws, so the view shares its state at each.
void ImageCanvas::share_view_state() {
    tiles_ahead_->follow(
        {size(), QPoint(offset_x, offset_y), zoom, base_zoom.has_value(), devicePixelRatioF()});
}

void ImageCanvas::_update_canvas() {
    share_view_state();
    // Offered for this redraw only: a later one may show another picture or place it elsewhere.
    const PreparedTile offered = tiles_ahead_->take_offer();
    const cv::Mat img = _get_current_image();
    if (img.empty() || !is_displayable(img)) {
        emit view_changed();
        return;
    }
    const QSize scaled = scaled_size(QSize(img.cols, img.rows), zoom);
    if (scaled.isEmpty()) {
        emit view_changed();
        return;
    }
    drawn_rect_ = picture_rect(size(), QPoint(offset_x, offset_y), scaled);
    update_tile(img, scaled, visible_part(size(), drawn_rect_), offered);
    // This only queues a paint event, so several redraws in quick succession can share one
    // painting.
    update();
    emit view_changed();
}

// `part` is counted from the corner of the whole rendered picture and `at` from the tile's corner:
// a part at column 500 in a tile starting at 372 goes to column 128. The tile's rectangle, scaled
// size, ratio and gain must already describe img.
void ImageCanvas::_resize_image(const cv::Mat& img, const QRect& part) {
    const QPoint at = part.topLeft() - tile_rect_.topLeft();
    const QSize rendered = device_size(tile_scaled_, tile_dpr_);
    render_scaled_region(img, cv::Size(rendered.width(), rendered.height()),
                         cv::Rect(part.x(), part.y(), part.width(), part.height()), tile_gain_,
                         tk_image_combined, at);
}

// Makes tk_image_combined cover `visible` of img scaled to `scaled` (both logical) on the
// view's present screen, keeping whatever the current tile already holds of that same picture.
void ImageCanvas::update_tile(const cv::Mat& img, QSize scaled, const QRect& visible,
                              const PreparedTile& offered) {
    const double dpr = devicePixelRatioF();
    const QRect visible_rendered = device_rect(visible, dpr);
    const QRect wanted = tile_extent(size(), device_size(scaled, dpr), visible_rendered, dpr);
    const bool same_picture =
        same_image(img, tile_source_) && scaled == tile_scaled_ && dpr == tile_dpr_;
    if (!same_picture) {
        // The offer must match in everything render_tile would be given, the rectangle included;
        // otherwise the tile is rendered here, on the calling thread.
        const bool offered_fits = !offered.image.isNull() && same_image(img, offered.source) &&
                                  scaled == offered.scaled && dpr == offered.dpr &&
                                  wanted == offered.rect;
        install_tile(offered_fits ? offered : render_tile(img, scaled, dpr, wanted));
        return;
    }
    // With nothing visible, or all of it already in the tile, no scaling is needed: the picture
    // moves through drawn_rect_ alone.
    if (visible_rendered.isEmpty() || tile_rect_.contains(visible_rendered)) {
        return;
    }
    // QImage shares its pixels, so this copies none and keeps the old ones alive when the member
    // is replaced below.
    const QImage old_tile = tk_image_combined;
    const QRect old_rect = tile_rect_;
    tile_rect_ = wanted;
    tk_image_combined = QImage(tile_rect_.size(), QImage::Format_RGB32);
    if (tk_image_combined.isNull()) {
        // An empty rectangle contains nothing, so the next call tries again and renders the tile
        // from scratch.
        tile_rect_ = QRect();
        return;
    }
    const QRect kept = tile_rect_.intersected(old_rect);
    if (!kept.isEmpty()) {
        // Rectangles on both sides, so that the copy is pixel for pixel whatever the tiles'
        // device-pixel ratio.
        QPainter copier(&tk_image_combined);
        // The new image starts uninitialised, so its pixels are replaced and not blended with.
        copier.setCompositionMode(QPainter::CompositionMode_Source);
        copier.drawImage(QRect(kept.topLeft() - tile_rect_.topLeft(), kept.size()), old_tile,
                         kept.translated(-old_rect.topLeft()));
    }
    for (const QRect& part : uncovered_parts(tile_rect_, kept)) {
        _resize_image(img, part);
    }
    // Set last: a painter opened on an image with a ratio takes logical coordinates, while the
    // copy above counts device pixels.
    tk_image_combined.setDevicePixelRatio(dpr);
}

// The fields change together because update_tile and _resize_image read them as the description of
// the image held.
void ImageCanvas::install_tile(PreparedTile tile) {
    tile_source_ = std::move(tile.source);
    tile_scaled_ = tile.scaled;
    tile_dpr_ = tile.dpr;
    tile_gain_ = tile.gain;
    tile_rect_ = tile.rect;
    tk_image_combined = std::move(tile.image);
}

void ImageCanvas::_on_zoom(QWheelEvent* event) {
    const QPoint delta = event->angleDelta();
    // Touchpads bracket a gesture with empty events that report no rotation at all.
    const bool gesture_mark = event->phase() == Qt::ScrollBegin || event->phase() == Qt::ScrollEnd;
    if (delta.isNull() && gesture_mark) {
        return;
    }
    // Each event gives one zoom step however far the wheel turned; the horizontal axis is read
    // only when the vertical one is zero.
    const int rotation = delta.y() != 0 ? delta.y() : delta.x();
    zoom_step(rotation > 0);
}

void ImageCanvas::zoom_step(bool zoom_in) {
    const double previous = zoom;
    zoom = stepped_zoom(previous, zoom_in);
    if (zoom != previous) {
        offset_x += zoom_offset_shift(img_width, zoom_anchor.first, previous, zoom);
        offset_y += zoom_offset_shift(img_height, zoom_anchor.second, previous, zoom);
    }
    _update_canvas();
}

void ImageCanvas::_on_mouse_down(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    last_mouse_x = at.x();
    last_mouse_y = at.y();
}

void ImageCanvas::_on_mouse_drag(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    // Adds the distance since the last event, not since the press: a press at 100 followed by
    // moves to 107 and 110 adds 7, then 3.
    offset_x += at.x() - last_mouse_x;
    offset_y += at.y() - last_mouse_y;
    last_mouse_x = at.x();
    last_mouse_y = at.y();
    _update_canvas();
}

void ImageCanvas::_on_toggle_image(QMouseEvent* /*event*/) {
    toggle_image();
}

// Lists the versions present in a fixed order and wraps at the end; without a CLAHE version, the
// restored one is followed by the original.
void ImageCanvas::toggle_image() {
    std::vector<ViewMode> modes = {ViewMode::original};
    if (!proc_image.empty()) {
        modes.push_back(ViewMode::procesada);
    }
    if (!clahe_image.empty()) {
        modes.push_back(ViewMode::clahe);
    }
    const auto current = std::find(modes.begin(), modes.end(), view_mode);
    // The selected version may have been emptied from outside; it is then not in the list and the
    // mode stays as it is.
    if (current == modes.end()) {
        return;
    }
    const auto next = std::next(current) == modes.end() ? modes.begin() : std::next(current);
    view_mode = *next;
    _update_canvas();
}

void ImageCanvas::fit_to_view() {
    if (proc_image.empty()) {
        return;
    }
    base_zoom = _calculate_base_zoom();
    zoom = *base_zoom;
    offset_x = 0;
    offset_y = 0;
    _update_canvas();
}

double ImageCanvas::actual_size_zoom() const {
    // Zoom is in logical pixels per picture pixel, so a ratio of 2 needs a zoom of 0.5.
    return 1.0 / devicePixelRatioF();
}

void ImageCanvas::show_actual_size() {
    const cv::Mat img = _get_current_image();
    if (proc_image.empty() || img.empty()) {
        return;
    }
    const double actual = actual_size_zoom();
    // Computed while zoom still holds the old value, which is needed beside the new one.
    const QPoint offset =
        offset_keeping_centre(QPoint(offset_x, offset_y), QSize(img.cols, img.rows), zoom, actual);
    zoom = actual;
    offset_x = offset.x();
    offset_y = offset.y();
    _update_canvas();
}

std::optional<QPoint> ImageCanvas::pixel_under_pointer() const {
    const cv::Mat img = _get_current_image();
    if (!pointer_ || img.empty() || drawn_rect_.isEmpty()) {
        return std::nullopt;
    }
    return picture_pixel_at(*pointer_, drawn_rect_.topLeft(), zoom, QSize(img.cols, img.rows));
}

void ImageCanvas::paintEvent(QPaintEvent* /*event*/) {
    // The window may have moved to a screen of another density since the tile was rendered.
    share_view_state();
    if (!tile_source_.empty() && devicePixelRatioF() != tile_dpr_) {
        update_tile(tile_source_, tile_scaled_, visible_part(size(), drawn_rect_));
    }
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!tk_image_combined.isNull()) {
        // The tile's corner is in rendered pixels and the painter's coordinates are logical: a
        // corner at 301 with ratio 2 lies 150.5 into the picture, which is why this stays in
        // floating point.
        const QPointF tile_offset = QPointF(tile_rect_.topLeft()) / tile_dpr_;
        painter.drawImage(QPointF(drawn_rect_.topLeft()) + tile_offset, tk_image_combined);
    }
}

// The picture stays where it is, measured from the top-left corner, until the next redraw; the
// view only fills in what the larger area now shows of it.
void ImageCanvas::resizeEvent(QResizeEvent* /*event*/) {
    share_view_state();
    if (!tile_source_.empty()) {
        // Uses the tile's own scaled size, not zoom, so a zoom set directly in the meantime waits
        // for the next redraw.
        update_tile(tile_source_, tile_scaled_, visible_part(size(), drawn_rect_));
    }
}

void ImageCanvas::wheelEvent(QWheelEvent* event) {
    _on_zoom(event);
}

void ImageCanvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        _on_mouse_down(event);
    } else if (event->button() == Qt::RightButton) {
        _on_toggle_image(event);
    }
}

void ImageCanvas::mouseMoveEvent(QMouseEvent* event) {
    pointer_ = event->position();
    // A drag emits view_changed through _update_canvas, so only a plain move emits it here.
    if (event->buttons() & Qt::LeftButton) {
        _on_mouse_drag(event);
    } else {
        emit view_changed();
    }
}

void ImageCanvas::leaveEvent(QEvent* /*event*/) {
    pointer_.reset();
    emit view_changed();
}

}  // namespace nivelux
