#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include <opencv2/core.hpp>

#include "io/photo_metadata.h"

namespace nivelux {

enum class WriteResult {
    written,
    unknown_format,  // the extension names no format OpenCV can write
    target_exists,   // only with Overwrite::refuse
    failed,          // folder missing or not writable, disk full, encoder error
};

enum class Overwrite { replace, refuse };

// Writes `image` (BGR, or BGRA) to `path` with OpenCV's default settings for the format the
// extension selects. The image goes first to a hidden temporary file in the same folder with the
// same extension, and only a complete file takes the final name, so a failure never damages a
// file already at `path`, and no temporary file is left behind. A file replaced keeps its
// permissions (and its owner and group where the process may set them), and a symbolic link at
// `path` stays one: its target receives the picture.
WriteResult write_image_file(const std::filesystem::path& path, const cv::Mat& image,
                             Overwrite overwrite = Overwrite::replace);

// Called with the file's complete bytes once they are on disk under the temporary name, right
// before the rename gives them `path`: the last moment to note what is about to appear there, so
// that a program stopped just after the rename can still tell the file for its own.
using BeforeRename = std::function<void(const std::vector<uchar>& bytes)>;

// The same, with the metadata of `metadata.source` carried into the picture (add_photo_metadata).
// What became of it goes to `outcome` when given; it never makes the write fail.
WriteResult write_image_file(const std::filesystem::path& path, const cv::Mat& image,
                             Overwrite overwrite, const SavedMetadata& metadata,
                             MetadataOutcome* outcome = nullptr,
                             const BeforeRename& before_rename = {});

}  // namespace nivelux
