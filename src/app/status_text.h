#pragma once

#include <QPoint>
#include <QString>
#include <cstddef>
#include <filesystem>
#include <optional>

#include <opencv2/core.hpp>

#include "io/photo_files.h"
#include "pipeline/enhancement_settings.h"
#include "view/view_mode.h"

namespace nivelux {

// The version on screen in words, with the settings that made the pictures the view holds:
// "Source", "Restored p=0.34 q=0.60 K=0.040", "CLAHE 2.0 on restored p=0.34 q=0.60 K=0.040".
// A CLAHE version without its clip limit, which the window never shows, reads
// "CLAHE on restored ...".
QString version_text(ViewMode mode, const EnhanceSettings& shown);

// The file's name with its picture's size in pixels and sample depth: "fundus.png  640 × 480,
// 16-bit". `picture` may have any channel count; only its size and depth are read.
QString picture_text(const QString& file_name, const cv::Mat& picture);
// What picture_text puts after the name: "  640 × 480, 16-bit".
QString picture_details(const cv::Mat& picture);
// What follows a DICOM photo's details, of what a grader checks first: the frame on screen when
// there are several, the eye and the day the photo was taken, those the file tells:
// ", frame 1 of 2, OD, 2024-05-17". Empty when it tells none. Nothing else of the patient.
QString dicom_details(const DicomFacts& facts);

// The zoom as a percentage of the screen's own pixels: 100 % is one picture pixel per device
// pixel, whatever the screen's density.
QString zoom_text(double zoom, double device_pixel_ratio);

// The position and samples of one pixel of an RGB picture in its own units, as image tools show
// them: whole numbers for 8- and 16-bit samples, four decimals for floating-point ones:
// "x=12 y=40  R=255 G=128 B=0". A picture from a grey file, whose channels are one, gives a
// single value: "x=12 y=40  v=274" ("v=274 A=255" with alpha). Empty for a pixel outside the
// picture.
QString sample_text(QPoint pixel, const cv::Mat& rgb, bool grey = false);

// sample_text at its widest for `rgb`: the largest coordinates and samples of its depth, so that
// the readout can be as wide as this picture needs and no wider.
QString widest_sample_text(const cv::Mat& rgb, bool grey = false);

// Where a step through the folder ended, when there is anything to say: the outputs passed over
// on the way ("Passed over 2 pictures saved by Nivelux") and, when no photo was left that way
// (`steps` after or before), which end of the folder this is. Empty otherwise.
QString step_text(int steps, bool photo_found, int passed_over);

// A save's report: "Saved as fundusp.png", naming the folder ("in …/t16") when it is not the
// photo's own, and what the file could not hold: 64-bit float samples, frames after the first.
// The source's own pixels say so: "Saved the source version as fundusp.png", and so does a
// 16-bit picture saved with 8-bit samples.
QString saved_text(const std::filesystem::path& saved, const std::filesystem::path& photo_folder,
                   bool precision_reduced, std::size_t frames_left_out, bool source_version = false,
                   bool reduced_to_8_bit = false);

// What follows the version's words for a picture whose file was cut short.
QString incomplete_text();

}  // namespace nivelux
