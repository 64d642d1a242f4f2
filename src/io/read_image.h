#pragma once

#include <filesystem>

#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "io/dicom_facts.h"

namespace nivelux {

// An image file as the program works on it, and what its saved versions need to know of it.
struct DecodedImage {
    cv::Mat image;      // as read_image returns it; a multi-frame file's first frame
    bool grey = false;  // the file holds one channel of samples (with or without alpha)
    // A multi-frame file's frames after the first, decoded as `image` is. (Each member has an
    // initialiser, so that a picture built from its first members alone leaves no doubt.)
    std::vector<cv::Mat> further_frames{};
    // Only for a DICOM instance: what the status bar and a derived instance need of it.
    std::optional<DicomFacts> dicom{};
    // The file ended before its picture did (a JPEG cut short): the rows it lacks are grey.
    bool incomplete = false;
};

// Reads an image file with its own sample depth and channel count, in BGR order. Grey files are
// widened to three equal channels, and grey files with alpha to BGRA with that alpha as the
// fourth channel, and said to be grey. The image is empty when the file can't be read as one.
// DICOM files (is_dicom_file) are read by decode_dicom. A JPEG file cut short is decoded as
// far as it goes and said to be incomplete.
DecodedImage decode_image(const std::filesystem::path& path);

// A grey picture (one channel, or grey and alpha) as decode_image widens a grey file's: BGR with
// three equal channels, or BGRA with the alpha kept.
cv::Mat widen_grey(const cv::Mat& image);

// decode_image for a file known to be no DICOM file: OpenCV's decoders alone.
DecodedImage decode_raster(const std::filesystem::path& path);

// decode_image's picture alone.
cv::Mat read_image(const std::filesystem::path& path);

}  // namespace nivelux
