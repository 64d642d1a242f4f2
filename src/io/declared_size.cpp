/*
 * Each function reads its own Photo from the path and passes the question on, keeping nothing
 * between calls.
 */
#include "io/declared_size.h"

#include "io/photo.h"

namespace nivelux {

std::optional<cv::Size> declared_image_size(const std::filesystem::path& path) {
    return Photo::read(path).declared_size();
}

std::optional<std::size_t> least_declared_peak_bytes(const std::filesystem::path& path,
                                                     PeakBytes peak) {
    return Photo::read(path).least_declared_peak_bytes(peak);
}

}  // namespace nivelux
