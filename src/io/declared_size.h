#pragma once

#include <filesystem>
#include <optional>

#include <opencv2/core.hpp>

namespace nivelux {

// The size an image file's header declares, read without decoding the pixels; nothing when the
// header can't be read or the format is one whose header isn't read here (the decoder then
// decides).
std::optional<cv::Size> declared_image_size(const std::filesystem::path& path);

}  // namespace nivelux
