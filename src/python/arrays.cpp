/*
 * Carries pictures between numpy and OpenCV. picture_shape checks an array's type, dimensions and
 * dtype without reading samples, and input_picture uses that shape to wrap the array's memory,
 * copying only when it is not C-contiguous. On the way back, to_array gives numpy the result's own
 * memory and ties its lifetime to the array.
 */
#include "python/arrays.h"

#include <climits>
#include <string>

#include "io/read_image.h"

namespace nivelux::python {

namespace {

// numpy hands out equal dtypes that are distinct objects, so they are compared as numpy does,
// which also tells a byte-swapped dtype from the machine's own.
int depth_of(const py::dtype& dtype) {
    if (dtype.equal(py::dtype::of<std::uint8_t>())) {
        return CV_8U;
    }
    if (dtype.equal(py::dtype::of<std::uint16_t>())) {
        return CV_16U;
    }
    if (dtype.equal(py::dtype::of<float>())) {
        return CV_32F;
    }
    if (dtype.equal(py::dtype::of<double>())) {
        return CV_64F;
    }
    throw py::type_error("image samples must be uint8, uint16, float32 or float64, not " +
                         py::repr(dtype).cast<std::string>());
}

int checked_extent(py::ssize_t extent) {
    // cv::Mat counts rows and columns in int, so longer extents are refused before the cast; empty
    // arrays are refused here too.
    if (extent < 1 || extent > INT_MAX) {
        throw py::value_error("image must have from 1 to " + std::to_string(INT_MAX) +
                              " rows and columns, not " + std::to_string(extent));
    }
    return static_cast<int>(extent);
}

std::size_t copy_bytes(const PictureShape& shape) {
    // Widening the first factor makes the whole product std::size_t: 50000 x 50000 x 3 samples are
    // already beyond an int.
    return static_cast<std::size_t>(shape.rows) * shape.cols * shape.channels *
           shape.bytes_per_sample();
}

std::string shape_text(const py::array& array) {
    return py::str(py::tuple(array.attr("shape"))).cast<std::string>();
}

}  // namespace

PictureShape picture_shape(const py::handle& image) {
    if (!py::isinstance<py::array>(image)) {
        throw py::type_error("image must be a numpy array, not " +
                             py::str(py::type::of(image).attr("__name__")).cast<std::string>());
    }
    const auto array = py::reinterpret_borrow<py::array>(image);
    const bool grey = array.ndim() == 2;
    // The order matters: shape(2) exists only once the array is known to have three dimensions.
    if (!grey && !(array.ndim() == 3 && array.shape(2) >= 1 && array.shape(2) <= 4)) {
        throw py::value_error(
            "image must be H x W (grey) or H x W x C with C from 1 to 4 "
            "(grey, grey and alpha, BGR, BGRA), not of shape " +
            shape_text(array));
    }
    PictureShape shape;
    shape.depth = depth_of(array.dtype());
    shape.rows = checked_extent(array.shape(0));
    shape.cols = checked_extent(array.shape(1));
    shape.channels = grey ? 1 : static_cast<int>(array.shape(2));
    return shape;
}

InputPicture input_picture(const py::handle& image, const PictureShape& shape) {
    auto array = py::reinterpret_borrow<py::array>(image);
    // A sliced or transposed array has gaps or another order between its samples, which the packed
    // Mat below can't describe.
    if (!(array.flags() & py::array::c_style)) {
        array = py::array::ensure(array, py::array::c_style);
        // numpy fails to make the copy only for want of memory, and says nothing of it here.
        if (!array) {
            PyErr_SetString(PyExc_MemoryError,
                            ("image is not C-contiguous, and its contiguous copy of " +
                             std::to_string(copy_bytes(shape)) + " bytes does not fit in memory")
                                .c_str());
            throw py::error_already_set();
        }
    }
    // The samples are only read; a read-only array is as good as any.
    void* data = const_cast<void*>(array.data());
    // Given no step, the Mat takes the rows as packed, and it only borrows the samples. The array
    // is therefore returned with it and must live as long as the Mat is used.
    cv::Mat mat(shape.rows, shape.cols, CV_MAKETYPE(shape.depth, shape.channels), data);
    return {std::move(array), mat};
}

cv::Mat as_colour(const cv::Mat& picture) {
    // Pictures of 3 or 4 channels come back sharing the argument's samples, not as a copy.
    return picture.channels() <= 2 ? widen_grey(picture) : picture;
}

py::array to_array(cv::Mat result) {
    // The strides given to numpy below describe packed rows, so padding between rows would shift
    // every row after the first.
    CV_Assert(result.isContinuous());
    // A Mat on the heap keeps the samples alive after this call; the capsule deletes it when the
    // last array that refers to it is gone.
    auto* owned = new cv::Mat(std::move(result));
    py::capsule owner(owned, [](void* mat) { delete static_cast<cv::Mat*>(mat); });
    const auto sample = static_cast<py::ssize_t>(owned->elemSize1());
    const py::ssize_t channels = owned->channels();
    const py::ssize_t cols = owned->cols;
    py::dtype dtype;
    switch (owned->depth()) {
        case CV_8U:
            dtype = py::dtype::of<std::uint8_t>();
            break;
        case CV_16U:
            dtype = py::dtype::of<std::uint16_t>();
            break;
        case CV_32F:
            dtype = py::dtype::of<float>();
            break;
        default:
            dtype = py::dtype::of<double>();
    }
    // Strides are in bytes: 100 columns of 3-channel 16-bit samples give 600, 6 and 2. Passing
    // `owner` as the base makes numpy use the memory in place instead of copying it. The array has
    // three dimensions even for a grey result, whose last one is 1.
    return py::array(dtype, {static_cast<py::ssize_t>(owned->rows), cols, channels},
                     {cols * channels * sample, channels * sample, sample}, owned->data, owner);
}

}  // namespace nivelux::python
