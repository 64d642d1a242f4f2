#pragma once

#include <filesystem>

#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "io/common/photo_types.h"
#include "io/raster/widen_grey.h"

namespace nivelux {

// Reads an image file with its own sample depth and channel count, in BGR order. Grey files are
// widened to three equal channels, and grey files with alpha to BGRA with that alpha as the
// fourth channel, and said to be grey. The image is empty when the file can't be read as one.
// DICOM files (is_dicom_file) are read by decode_dicom. A JPEG file cut short is decoded as
// far as it goes and said to be incomplete.
DecodedImage decode_image(const std::filesystem::path& path);

// Sets up OpenCV's image codecs, as its first read or write would: to be called on one thread
// before several may read or write at once. That first call builds OpenCV's list of codecs behind
// a one-time guard whose fast path, in a library built without ThreadSanitizer, it cannot see, so
// two workers making their first calls together look raced on.
void set_up_image_codecs();

// decode_image for a file known to be no DICOM file: OpenCV's decoders alone.
DecodedImage decode_raster(const std::filesystem::path& path);

// decode_image's picture alone.
cv::Mat read_image(const std::filesystem::path& path);

}  // namespace nivelux
