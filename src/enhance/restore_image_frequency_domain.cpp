#include "enhance/restore_image_frequency_domain.h"

#include <algorithm>
#include <limits>

#include "enhance/fft_plane.h"
#include "enhance/restoration_filter.h"

namespace nivelux {

namespace {

// Samples go through single precision on the way in and on the way out, whatever their type;
// for 32-bit integers and doubles this rounds, and the rounding is part of the result.
template <typename T>
void load_channel(const cv::Mat& image, int channel, FftPlane& plane) {
    const int channels = image.channels();
    cv::parallel_for_(cv::Range(0, plane.rows()), [&](const cv::Range& range) {
        for (int r = range.start; r < range.end; ++r) {
            const T* source = image.ptr<T>(r) + channel;
            double* target = plane.row(r);
            for (int c = 0; c < plane.cols(); ++c) {
                target[c] = static_cast<float>(source[static_cast<std::ptrdiff_t>(c) * channels]);
            }
        }
    });
}

void apply_filter(const cv::Mat& filter, FftPlane& plane) {
    cv::parallel_for_(cv::Range(0, plane.rows()), [&](const cv::Range& range) {
        for (int r = range.start; r < range.end; ++r) {
            const double* w = filter.ptr<double>(std::min(r, plane.rows() - r));
            fftw_complex* spectrum = plane.spectrum_row(r);
            for (int c = 0; c < plane.spectrum_cols(); ++c) {
                spectrum[c][0] *= w[c];
                spectrum[c][1] *= w[c];
            }
        }
    });
}

// The floor is applied before the ceiling, so a float image whose largest sample is negative
// comes back as that sample everywhere. Integer types are truncated toward zero, not rounded.
template <typename T>
void store_channel(FftPlane& plane, double ceiling, int channel, cv::Mat& result) {
    const int channels = result.channels();
    const double scale = 1.0 / (static_cast<double>(plane.rows()) * plane.cols());
    cv::parallel_for_(cv::Range(0, plane.rows()), [&](const cv::Range& range) {
        for (int r = range.start; r < range.end; ++r) {
            const double* source = plane.row(r);
            T* target = result.ptr<T>(r) + channel;
            for (int c = 0; c < plane.cols(); ++c) {
                const double sample = static_cast<float>(source[c] * scale);
                const double clipped = std::min(std::max(sample, 0.0), ceiling);
                target[static_cast<std::ptrdiff_t>(c) * channels] = static_cast<T>(clipped);
            }
        }
    });
}

template <typename T>
double output_ceiling(const cv::Mat& image) {
    if constexpr (std::numeric_limits<T>::is_integer) {
        return std::numeric_limits<T>::max();
    } else {
        double largest = 0;
        cv::minMaxLoc(image.reshape(1), nullptr, &largest);
        return largest == 0 ? 1.0 : largest;
    }
}

template <typename T>
void restore(const cv::Mat& image, const cv::Mat& filter, cv::Mat& result) {
    const double ceiling = output_ceiling<T>(image);
    FftPlane plane(image.rows, image.cols);
    for (int channel = 0; channel < image.channels(); ++channel) {
        load_channel<T>(image, channel, plane);
        plane.forward();
        apply_filter(filter, plane);
        plane.inverse();
        store_channel<T>(plane, ceiling, channel, result);
    }
}

}  // namespace

cv::Mat restore_image_frequency_domain(const cv::Mat& image, double p, double q, double K) {
    cv::Mat result(image.size(), image.type());
    if (image.empty()) {
        return result;
    }
    const cv::Mat filter = restoration_filter(image.rows, image.cols, p, q, K);
    switch (image.depth()) {
        case CV_8U:
            restore<uchar>(image, filter, result);
            break;
        case CV_8S:
            restore<schar>(image, filter, result);
            break;
        case CV_16U:
            restore<ushort>(image, filter, result);
            break;
        case CV_16S:
            restore<short>(image, filter, result);
            break;
        case CV_32S:
            restore<int>(image, filter, result);
            break;
        case CV_32F:
            restore<float>(image, filter, result);
            break;
        case CV_64F:
            restore<double>(image, filter, result);
            break;
        default:
            CV_Error(cv::Error::StsUnsupportedFormat, "unsupported sample type");
    }
    return result;
}

}  // namespace nivelux
