/*
 * Ties a file's read to the control reset asked for with it: open() notes the request, take() uses
 * it up when the photo arrives, and photo_of() later matches a picture to that photo.
 */
#include "app/photo_opening.h"

#include "app/window_jobs.h"

namespace nivelux {

PhotoOpening::PhotoOpening(WindowJobs& jobs, QObject* parent) : QObject(parent), jobs_(jobs) {}

void PhotoOpening::open(const std::filesystem::path& path, bool reset_controls,
                        std::optional<double> clip_now) {
    // A newer open drops an earlier request even if it asks for no reset itself.
    reset_asked_.reset();
    if (reset_controls) {
        reset_asked_ = ResetAsked{path, clip_now};
    }
    jobs_.open(path);
}

PhotoOpening::Reset PhotoOpening::take(const std::filesystem::path& path,
                                       std::shared_ptr<const OpenedPhoto> photo,
                                       std::optional<double> clip_now) {
    photo_ = std::move(photo);
    Reset reset;
    // A photo from another path resets nothing, yet still uses up the request.
    if (reset_asked_ && reset_asked_->path == path) {
        reset.sliders = true;
        // A selection made while the file was read stands, for the photo's first restoration.
        reset.selection = clip_now == reset_asked_->clip_when_asked;
    }
    reset_asked_.reset();
    return reset;
}

std::shared_ptr<const OpenedPhoto> PhotoOpening::photo_of(const cv::Mat& picture) const {
    // Compares the buffer's address and size, not pixels, so a clone counts as another picture.
    if (photo_ && photo_->pictures.image.data == picture.data &&
        photo_->pictures.image.size == picture.size) {
        return photo_;
    }
    return std::make_shared<const OpenedPhoto>(OpenedPhoto{std::nullopt, DecodedImage{picture}});
}

}  // namespace nivelux
