#pragma once

#include <QImage>
#include <optional>

#include <opencv2/core.hpp>

#include "view/image_canvas.h"
#include "view/view_mode.h"

namespace nivelux {

// What the tests read of a view, and the few states they put it in as the main window, a wheel
// or a drag would, in one place: the view's fields may be regrouped and only this follows them.
// The names are the view's own.
class CanvasProbe {
public:
    explicit CanvasProbe(ImageCanvas& canvas) : canvas_(canvas) {}

    double zoom() const { return canvas_.zoom; }
    std::optional<double> base_zoom() const { return canvas_.base_zoom; }
    const cv::Mat& orig_image() const { return canvas_.orig_image; }
    const cv::Mat& proc_image() const { return canvas_.proc_image; }
    const cv::Mat& clahe_image() const { return canvas_.clahe_image; }
    ViewMode view_mode() const { return canvas_.view_mode; }
    int img_width() const { return canvas_.img_width; }
    int img_height() const { return canvas_.img_height; }
    int offset_x() const { return canvas_.offset_x; }
    int offset_y() const { return canvas_.offset_y; }
    int last_mouse_x() const { return canvas_.last_mouse_x; }
    int last_mouse_y() const { return canvas_.last_mouse_y; }
    const QImage& tk_image_combined() const { return canvas_.tk_image_combined; }

    // Each takes effect at the view's next redraw, as the main window's own changes do.
    void set_zoom(double zoom) { canvas_.zoom = zoom; }
    void set_offset_x(int offset) { canvas_.offset_x = offset; }
    void set_offset_y(int offset) { canvas_.offset_y = offset; }
    void set_view_mode(ViewMode mode) { canvas_.view_mode = mode; }
    void set_proc_image(const cv::Mat& image) { canvas_.proc_image = image; }
    void set_clahe_image(const cv::Mat& image) { canvas_.clahe_image = image; }

private:
    ImageCanvas& canvas_;
};

}  // namespace nivelux
