#pragma once

#include <filesystem>

#include <opencv2/core.hpp>

namespace nivelux {

// Reads an image file with its own sample depth and channel count, in BGR order. Grey files are
// widened to three equal channels, and grey files with alpha to BGRA with that alpha as the
// fourth channel. Returns an empty Mat when the file can't be read as an image.
cv::Mat read_image(const std::filesystem::path& path);

}  // namespace nivelux
