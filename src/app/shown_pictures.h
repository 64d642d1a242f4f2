#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "io/photo_files.h"
#include "pipeline/enhancement_settings.h"

namespace nivelux {

// The pictures the view holds, in the program's BGR order, with what made them: CLAHE and Save
// start from these, so that no picture goes back from the view's RGB.
struct ShownPictures {
    std::optional<std::filesystem::path> path;
    EnhanceSettings settings;
    bool grey_source = false;
    cv::Mat source;
    cv::Mat restored;
    cv::Mat clahe;
    // The source's frames after the first, which the view never shows, and, for a DICOM photo,
    // what the status bar tells of it.
    std::vector<cv::Mat> further_frames;
    std::optional<DicomFacts> dicom;
    bool incomplete = false;
};

}  // namespace nivelux
