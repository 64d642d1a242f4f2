#pragma once

#include <QImage>
#include <QWidget>
#include <opencv2/core.hpp>
#include <optional>

namespace nivelux {

enum class ViewMode { original, procesada, clahe };

// The black drawing area that holds the source, restored and CLAHE versions of one picture
// (RGB, 3 channels; an empty cv::Mat means "absent") and shows one of them at a time.
// The wheel zooms, a left drag pans, the right button cycles through the versions present.
//
// The main window reads and sets proc_image, clahe_image and view_mode directly, then calls
// _update_canvas(); the view notices such changes on its next redraw.
class ImageCanvas : public QWidget {
    Q_OBJECT

public:
    explicit ImageCanvas(QWidget* parent = nullptr);

    // Installs a new set of images and shows the restored one. Fits the picture to the view
    // (and resets the pan) when reset_zoom is true or nothing was fitted before.
    void show_images(const cv::Mat& orig, const cv::Mat& proc, const cv::Mat& clahe = cv::Mat(),
                     bool reset_zoom = false);

    // The image selected by view_mode, at full resolution, or an empty Mat.
    cv::Mat _get_current_image() const;

    // Redraws the current image at the current zoom and offsets.
    void _update_canvas();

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
    // ... (the view's own implementation details follow)
};

}  // namespace nivelux
