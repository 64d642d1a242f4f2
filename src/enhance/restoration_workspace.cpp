#include "enhance/restoration_workspace.h"

#include <algorithm>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "enhance/fft_plane.h"
#include "enhance/huge_pages.h"
#include "enhance/parallel_rows.h"
#include "enhance/restoration_filter.h"
#include "enhance/row_workers.h"
#include "enhance/usable_cores.h"

namespace nivelux {

namespace {

// Samples go through single precision on the way in, whatever their type; for 32-bit integers
// and doubles this rounds, and the rounding is part of the result.
template <typename T>
void load_row(const cv::Mat& image, int channel, int r, double* target) {
    const T* source = image.ptr<T>(r) + channel;
    const int channels = image.channels(), cols = image.cols;
    for (int c = 0; c < cols; ++c) {
        target[c] = static_cast<float>(source[static_cast<std::ptrdiff_t>(c) * channels]);
    }
}

// std::min(std::max(sample, 0.0), ceiling), NaN and signed zeros included, without a branch:
// where a photo's samples lie near black or white the clip goes either way at random, and the
// compiler's branch, mispredicted, cost more than the rest of the restoration of a small photo.
// MAXSD and MINSD return their second operand when the comparison fails, as std::max and
// std::min return their first.
inline double clip(double sample, double ceiling) {
#if defined(__SSE2__)
    const __m128d floored = _mm_max_sd(_mm_setzero_pd(), _mm_set_sd(sample));
    return _mm_cvtsd_f64(_mm_min_sd(_mm_set_sd(ceiling), floored));
#else
    return std::min(std::max(sample, 0.0), ceiling);
#endif
}

// The inverse transform's value is rounded to single precision before it is clipped, which
// decides the truncation of values just below an integer. The floor is applied before the
// ceiling, so a float image whose largest sample is negative comes back as that sample
// everywhere. Integer types are truncated toward zero, not rounded.
template <typename T>
void store_row(const double* source, double scale, double ceiling, int channel, int r,
               cv::Mat& result) {
    T* target = result.ptr<T>(r) + channel;
    const int channels = result.channels(), cols = result.cols;
    for (int c = 0; c < cols; ++c) {
        const double sample = static_cast<float>(source[c] * scale);
        target[static_cast<std::ptrdiff_t>(c) * channels] = static_cast<T>(clip(sample, ceiling));
    }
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

// One plane holds one channel at a time, from its samples through its spectrum and back, so the
// memory needed beyond the input and the result is one double-precision plane and the filter.
// A row is loaded and transformed in one go while it is in cache; so is a row transformed back,
// stored, and loaded with the next channel's samples. With the columns filtered band by band in
// cache, each channel costs two passes over the plane.
//
// Rows go to the workers two at a time, which a plane that transforms its rows in pairs needs
// (FftPlane::forward_pair), in chunks of eight pairs.
template <typename Body>
void parallel_row_pairs(FftPlane& plane, RowWorkers& workers, const Body& body) {
    constexpr int kPairsPerChunk = 8;
    parallel_rows(
        workers, 0, (plane.rows() + 1) / 2, kPairsPerChunk,
        [&plane] { return plane.make_row_scratch(); },
        [&](int pair, FftPlane::RowScratch& scratch) {
            body(2 * pair, std::min(2 * pair + 2, plane.rows()), scratch);
        });
}

template <typename T>
void restore_channels(const cv::Mat& image, const cv::Mat& filter, FftPlane& plane,
                      RowWorkers& workers, cv::Mat& result) {
    const double ceiling = output_ceiling<T>(image);
    const double scale = 1.0 / (static_cast<double>(image.rows) * image.cols);
    parallel_row_pairs(plane, workers, [&](int first, int last, FftPlane::RowScratch& scratch) {
        for (int r = first; r < last; ++r) {
            load_row<T>(image, 0, r, plane.row(r));
        }
        plane.forward_pair(first, scratch);
    });
    for (int channel = 0; channel < image.channels(); ++channel) {
        plane.filter_columns(filter, workers);
        const bool more = channel + 1 < image.channels();
        parallel_row_pairs(plane, workers, [&](int first, int last, FftPlane::RowScratch& scratch) {
            plane.inverse_pair(first, scratch);
            for (int r = first; r < last; ++r) {
                store_row<T>(plane.row(r), scale, ceiling, channel, r, result);
                if (more) {
                    load_row<T>(image, channel + 1, r, plane.row(r));
                }
            }
            if (more) {
                plane.forward_pair(first, scratch);
            }
        });
    }
}

}  // namespace

RestorationWorkspace::RestorationWorkspace(FftPlanning planning)
    : planning_(planning),
      own_workers_(std::make_unique<RowWorkers>(usable_cores())),
      workers_(*own_workers_) {}

RestorationWorkspace::RestorationWorkspace(FftPlanning planning, RowWorkers& workers)
    : planning_(planning), workers_(workers) {}

RestorationWorkspace::~RestorationWorkspace() = default;

void RestorationWorkspace::clear() {
    plane_.reset();
    filter_key_.reset();
    filter_.release();
}

FftPlane& RestorationWorkspace::plane_for(int rows, int cols, FftPlanning planning) {
    if (!plane_ || plane_->rows() != rows || plane_->cols() != cols ||
        plane_->planning() != planning) {
        plane_.reset();  // the old plane goes before the new one is taken
        plane_ = std::make_unique<FftPlane>(rows, cols, planning);
    }
    return *plane_;
}

const cv::Mat& RestorationWorkspace::filter_for(const FilterKey& key) {
    if (filter_key_ != key) {
        filter_key_.reset();
        filter_.release();
        filter_ = restoration_filter(key.rows, key.cols, key.p, key.q, key.K, workers_);
        filter_key_ = key;
    }
    return filter_;
}

cv::Mat RestorationWorkspace::restore(const cv::Mat& image, double p, double q, double K) {
    return restore(image, p, q, K, planning_);
}

cv::Mat RestorationWorkspace::restore(const cv::Mat& image, double p, double q, double K,
                                      FftPlanning planning) {
    cv::Mat result(image.size(), image.type());
    if (image.empty()) {
        return result;
    }
    advise_huge_pages(result.data, result.total() * result.elemSize());
    const cv::Mat& filter = filter_for({image.rows, image.cols, p, q, K});
    FftPlane& plane = plane_for(image.rows, image.cols, planning);
    switch (image.depth()) {
        case CV_8U:
            restore_channels<uchar>(image, filter, plane, workers_, result);
            break;
        case CV_8S:
            restore_channels<schar>(image, filter, plane, workers_, result);
            break;
        case CV_16U:
            restore_channels<ushort>(image, filter, plane, workers_, result);
            break;
        case CV_16S:
            restore_channels<short>(image, filter, plane, workers_, result);
            break;
        case CV_32S:
            restore_channels<int>(image, filter, plane, workers_, result);
            break;
        case CV_32F:
            restore_channels<float>(image, filter, plane, workers_, result);
            break;
        case CV_64F:
            restore_channels<double>(image, filter, plane, workers_, result);
            break;
        default:
            CV_Error(cv::Error::StsUnsupportedFormat, "unsupported sample type");
    }
    return result;
}

}  // namespace nivelux
