#pragma once

#include <QPoint>
#include <QSize>
#include <mutex>
#include <opencv2/core.hpp>

#include "view/prepared_tile.h"

namespace nivelux {

class ImageCanvas;

// Renders, on any thread, the tile an ImageCanvas will want for a picture it is about to show,
// so that the redraw showing it only paints. A job that computes a picture hands it over here
// when it ends; the scaling then happens on the job's thread instead of the user-interface one.
//
// The view owns it through a shared pointer and keeps it informed of where it stands; a job
// holding its own share may still call prepare() after the view is gone.
class TilePreparer {
public:
    // Renders the tile the view would show for `rgb` (a displayable picture, see
    // display_gain.h) if it installed it now with show_images(..., reset_zoom), and offers it to
    // the view's next redraw in place of any earlier offer. That redraw takes it when it is
    // exactly the tile it would render itself (the same image, scale, screen and part) and drops
    // it otherwise, so an offer made stale meanwhile costs a render but never shows.
    void prepare(const cv::Mat& rgb, bool reset_zoom);

private:
    friend class ImageCanvas;

    // Where the view stands: what placing a picture depends on.
    struct ViewState {
        QSize size;  // logical
        QPoint offset;
        double zoom = 1.0;
        // Whether a picture was fitted before; until then every picture is fitted.
        bool fitted = false;
        double dpr = 1.0;
    };

    // The view's side, on the user-interface thread.
    void follow(const ViewState& view);
    PreparedTile take_offer();

    TilePlacement placement_for(QSize picture, bool reset_zoom) const;

    mutable std::mutex mutex_;
    ViewState view_;
    PreparedTile offered_;
};

}  // namespace nivelux
