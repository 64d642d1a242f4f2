#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

namespace nivelux {

// A TIFF file of `image` (BGR, BGRA or one channel; 8 or 16 bits) as OpenCV's encoder writes one
// by default: LZW with horizontal differencing, in strips of the rows OpenCV gives them, RGB
// order. Each strip is compressed on its own, so the strips are compressed on every core this process may run on, where
// OpenCV compresses them one after another: the compression of a camera photo's 16-bit samples
// is most of what its batch run costs. Nothing for a picture of another depth or channel count,
// or when libtiff fails: the caller then leaves it to OpenCV.
std::optional<std::vector<uchar>> encode_tiff_strips(const cv::Mat& image);

// The picture of a 16-bit TIFF file as cv::imread reads it with IMREAD_UNCHANGED (BGR, BGRA or one
// channel), its strips decoded on every core where OpenCV decodes them one after another. Only
// files in strips of unsigned 16-bit RGB, RGBA or grey samples, stored pixel by pixel and upright,
// are taken: nothing for any other file, or when libtiff fails on it, which the caller then
// leaves to OpenCV, and libtiff says nothing of it meanwhile, as in OpenCV.
std::optional<cv::Mat> decode_tiff_strips(const std::filesystem::path& path);

}  // namespace nivelux
