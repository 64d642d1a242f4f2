#include "view/tile_preparer.h"

#include <utility>

#include "view/view_geometry.h"

namespace nivelux {

void TilePreparer::prepare(const cv::Mat& rgb, bool reset_zoom) {
    PreparedTile tile = prepare_tile(rgb, placement_for(QSize(rgb.cols, rgb.rows), reset_zoom));
    const std::lock_guard lock(mutex_);
    // The offer replaced leaves with `tile`, after the lock: it may hold the last share of a
    // whole picture.
    std::swap(offered_, tile);
}

void TilePreparer::follow(const ViewState& view) {
    const std::lock_guard lock(mutex_);
    view_ = view;
}

PreparedTile TilePreparer::take_offer() {
    const std::lock_guard lock(mutex_);
    return std::exchange(offered_, PreparedTile());
}

// Where show_images(..., reset_zoom) would place a picture of size `picture` as the one shown.
TilePlacement TilePreparer::placement_for(QSize picture, bool reset_zoom) const {
    const std::lock_guard lock(mutex_);
    const bool fit = reset_zoom || !view_.fitted;
    return {view_.size, fit ? QPoint(0, 0) : view_.offset,
            fit ? fit_zoom(view_.size, picture) : view_.zoom, view_.dpr};
}

}  // namespace nivelux
