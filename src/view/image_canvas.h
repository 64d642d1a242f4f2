#pragma once

#include <QImage>
#include <QRect>
#include <QWidget>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <utility>

#include "view/prepared_tile.h"
#include "view/tile_preparer.h"
#include "view/view_mode.h"

class QEvent;
class QMouseEvent;
class QPaintEvent;
class QResizeEvent;
class QWheelEvent;

namespace nivelux {

// The black drawing area that holds the source, restored and CLAHE versions of one picture
// (RGB, 3 channels; an empty cv::Mat means "absent") and shows one of them at a time.
// The wheel zooms, a left drag pans, the right button cycles through the versions present.
//
// The main window reads and sets proc_image, clahe_image and view_mode directly, then calls
// _update_canvas(); the view notices such changes on its next redraw.
//
// Only the part of the scaled picture that the view shows is ever computed, so a 20-megapixel
// photo at zoom 10 costs no more than at zoom 1. That part, with a margin, is kept between
// redraws: a drag that stays inside it only moves it.
//
// On a high-density screen the picture is scaled to the screen's own pixels (zoom times the
// device-pixel ratio) so that it stays sharp; zoom, offsets and every rectangle the view computes
// stay in logical pixels, as on any other screen.
class ImageCanvas : public QWidget {
    Q_OBJECT

public:
    explicit ImageCanvas(QWidget* parent = nullptr);

    // Installs a new set of images and shows the restored one. Fits the picture to the view
    // (and resets the pan) when reset_zoom is true or nothing was fitted before.
    void show_images(const cv::Mat& orig, const cv::Mat& proc, const cv::Mat& clahe = cv::Mat(),
                     bool reset_zoom = false);

    // Renders, on another thread, what the view will show of a picture about to be installed,
    // for the redraw that installs it; it outlives the view for whoever keeps a share.
    std::shared_ptr<TilePreparer> tiles_ahead() const { return tiles_ahead_; }

    // The image selected by view_mode, at full resolution, or an empty Mat.
    cv::Mat _get_current_image() const;

    // Redraws the current image at the current zoom and offsets. Returns without touching the
    // screen when there is no current image or its scaled size is zero, so the previous picture,
    // if any, stays.
    void _update_canvas();

    // The zoom that fits the current image into the view, or 1.0 if there is none or the view is
    // not laid out yet. Not clamped to the wheel's range.
    double _calculate_base_zoom() const;

    // Scales img to the current zoom with area interpolation, producing only the part `part` of
    // the scaled picture, into its place in tk_image_combined.
    void _resize_image(const cv::Mat& img, const QRect& part);

    void _on_zoom(QWheelEvent* event);
    void _on_mouse_down(QMouseEvent* event);
    void _on_mouse_drag(QMouseEvent* event);
    void _on_toggle_image(QMouseEvent* event);

    // What the wheel and the right button do, for callers without a mouse event (the keyboard).
    // One wheel step in or out.
    void zoom_step(bool zoom_in);
    // Shows the next version present, as the right button does.
    void toggle_image();
    // Fits the current picture to the view's present size again and centres it, as opening does.
    // Does nothing before the first picture.
    void fit_to_view();

    // Shows the current picture at one picture pixel per screen pixel (its device pixels on a
    // high-density screen), keeping what is in the middle of the view there. Nothing before the
    // first picture.
    void show_actual_size();
    // The zoom at which show_actual_size() shows the picture on this view's screen.
    double actual_size_zoom() const;

    // The pixel of the current picture under the mouse pointer, as drawn at the last redraw;
    // nothing while the pointer is elsewhere or no picture is drawn.
    std::optional<QPoint> pixel_under_pointer() const;

    // Where the picture was placed at the last redraw that drew one, at its full scaled size, in
    // the view's coordinates; empty before the first picture.
    QRect drawn_rect() const { return drawn_rect_; }
    // The part of the scaled picture held in tk_image_combined, in the picture's rendered pixels
    // (logical pixels times the device-pixel ratio it was rendered at).
    QRect tile_rect() const { return tile_rect_; }

    double zoom = 1.0;
    std::optional<double> base_zoom;
    cv::Mat orig_image;
    cv::Mat proc_image;
    cv::Mat clahe_image;
    ViewMode view_mode = ViewMode::procesada;
    int img_width = 1;
    int img_height = 1;
    int offset_x = 0;
    int offset_y = 0;
    // Fractions of the picture's width and height that a zoom step keeps in place.
    std::pair<double, double> zoom_anchor{0.5, 0.5};
    int last_mouse_x = 0;
    int last_mouse_y = 0;
    // The part tile_rect() of the scaled current picture, ready to paint, at the device-pixel
    // ratio of the screen it was rendered for.
    QImage tk_image_combined;

signals:
    // After a redraw request (a new picture, version, zoom or pan) and whenever the pointer moves
    // over the view or leaves it: what the view shows, and where the pointer is, may have changed.
    void view_changed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void update_tile(const cv::Mat& img, QSize scaled, const QRect& visible,
                     const PreparedTile& offered = {});
    void install_tile(PreparedTile tile);
    // Tells tiles_ahead() where the view stands now.
    void share_view_state();

    QRect drawn_rect_;
    // What tk_image_combined was scaled from. Holding the image keeps its buffer, whose address
    // identifies it, from being reused by another image while the tile refers to it.
    cv::Mat tile_source_;
    QSize tile_scaled_;  // logical
    double tile_dpr_ = 1.0;
    double tile_gain_ = 1.0;
    QRect tile_rect_;
    std::shared_ptr<TilePreparer> tiles_ahead_ = std::make_shared<TilePreparer>();
    // Where the pointer last moved over the view, while it is over it.
    std::optional<QPointF> pointer_;
};

}  // namespace nivelux
