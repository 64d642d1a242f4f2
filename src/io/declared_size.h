#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>

#include <opencv2/core.hpp>

namespace nivelux {

// The size an image file's header declares, read without decoding the pixels; nothing when the
// header can't be read or the format is one whose header isn't read here (the decoder then
// decides).
std::optional<cv::Size> declared_image_size(const std::filesystem::path& path);

// Bytes a job on `rows` x `cols` samples of `channels` channels needs at its peak, as the memory
// estimates of pipeline/memory_budget.h give them.
using PeakBytes = std::size_t (*)(int rows, int cols, int channels, int bytes_per_sample);

// The least that `peak` can come to for the picture the header of `path` declares, so that a
// picture too large for memory is refused before a decode that could take seconds and gigabytes
// of its own. Three 8-bit channels are the least a photo decodes to, and the decoder may turn it
// a quarter turn, so no picture that would fit is refused. Nothing when declared_image_size is.
std::optional<std::size_t> least_declared_peak_bytes(const std::filesystem::path& path,
                                                     PeakBytes peak);

}  // namespace nivelux
