#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include <opencv2/core.hpp>

#include "io/photo_files.h"
#include "pipeline/enhancement_settings.h"

namespace nivelux {

// The pictures the view holds, in the program's BGR order, with what made them: CLAHE and Save
// start from these, so that no picture goes back from the view's RGB.
struct ShownPictures {
    std::optional<std::filesystem::path> path;
    EnhanceSettings settings;
    cv::Mat source;
    cv::Mat restored;
    cv::Mat clahe;
    // The photo these were made from, as it was opened: whether it is grey, cut short or DICOM
    // (what the status bar tells of it), and its frames after the first, which the view never
    // shows.
    std::shared_ptr<const OpenedPhoto> photo = std::make_shared<const OpenedPhoto>();

    const DecodedImage& pictures() const { return photo->pictures; }
};

}  // namespace nivelux
