#pragma once

#include <QObject>
#include <filesystem>
#include <memory>
#include <optional>

#include <opencv2/core.hpp>

#include "io/photo.h"

namespace nivelux {

class WindowJobs;

// An open, from the file asked for to the photo the window loads: the file is read on a worker,
// and only once it turned out to be a photo are the controls reset, when the open asked for it;
// a CLAHE selection made while it was read stands. Keeps the photo last opened, whole, for the
// restorations of its picture.
class PhotoOpening : public QObject {
    Q_OBJECT

public:
    // The controls an opened photo resets.
    struct Reset {
        bool sliders = false;
        bool selection = false;
    };

    // Reads through `jobs`; both belong to the window (`parent`).
    PhotoOpening(WindowJobs& jobs, QObject* parent);

    // Reads `path`. `reset_controls` resets them once it is a photo, the CLAHE selection only if
    // it is then still `clip_now`.
    void open(const std::filesystem::path& path, bool reset_controls,
              std::optional<double> clip_now);
    // Takes in `photo`, decoded from `path`, as the photo last opened, and tells what of the
    // controls to reset now that the selection is `clip_now`.
    Reset take(const std::filesystem::path& path, std::shared_ptr<const OpenedPhoto> photo,
               std::optional<double> clip_now);
    // `picture` as a photo to restore: the photo last opened while it is that photo's picture,
    // else a photo of its own with no file.
    std::shared_ptr<const OpenedPhoto> photo_of(const cv::Mat& picture) const;

private:
    struct ResetAsked {
        std::filesystem::path path;
        std::optional<double> clip_when_asked;
    };

    WindowJobs& jobs_;
    std::shared_ptr<const OpenedPhoto> photo_;
    std::optional<ResetAsked> reset_asked_;
};

}  // namespace nivelux
