#pragma once

#include <pybind11/numpy.h>

#include <opencv2/core.hpp>

namespace nivelux::python {

namespace py = pybind11;

// What a picture given from Python is, once its dtype and shape have been found acceptable.
struct PictureShape {
    int rows = 0;
    int cols = 0;
    int channels = 0;  // 1 or 2 for grey (and alpha), 3 for BGR, 4 for BGRA
    int depth = CV_8U;
    int bytes_per_sample() const { return static_cast<int>(CV_ELEM_SIZE1(depth)); }
};

// The shape of `image`, an H x W or H x W x C numpy array of uint8, uint16, float32 or float64
// samples. Anything else raises TypeError (not an array, another dtype) or ValueError (another
// shape, no pixels) before a sample is read.
PictureShape picture_shape(const py::handle& image);

// A picture's samples as OpenCV sees them: the caller's own array when it is C-contiguous, or one
// C-contiguous copy of it, MemoryError when that copy cannot be made. `mat` stays valid while
// `array` is held.
struct InputPicture {
    py::array array;
    cv::Mat mat;
};

InputPicture input_picture(const py::handle& image, const PictureShape& shape);

// `picture` with a grey one widened to BGR (or BGRA) as the programs widen a grey file.
cv::Mat as_colour(const cv::Mat& picture);

// A numpy array of `result`'s samples, H x W x C, owning them without a copy.
py::array to_array(cv::Mat result);

}  // namespace nivelux::python
