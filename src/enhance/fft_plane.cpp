#include "enhance/fft_plane.h"

#include <algorithm>
#include <new>
#include <type_traits>

#include "enhance/huge_pages.h"
#include "enhance/parallel_rows.h"

namespace nivelux {

namespace {

// Columns are handled in bands this many wide: a band of a few thousand rows fits in a core's
// second-level cache, and FFTW's vector code transforms neighbouring columns together.
constexpr int kBandWidth = 8;

// A band's rows lie a whole plane row apart, farther than the processor's prefetchers follow, so
// each row would wait for memory in turn. Asking this many rows ahead keeps the loads in flight;
// measured on 3456 x 5184 photos, it takes a fifth off the whole restoration, and anywhere from
// 16 to 32 does as well.
constexpr int kRowsAhead = 32;

// Both cache lines of a band's eight values in one plane row.
void prefetch_for_reading(const fftw_complex* values) {
    __builtin_prefetch(values);
    __builtin_prefetch(values + 4);
}

void prefetch_for_writing(fftw_complex* values) {
    __builtin_prefetch(values, 1);
    __builtin_prefetch(values + 4, 1);
}

std::size_t round_up(std::size_t value, std::size_t multiple) {
    return (value + multiple - 1) / multiple * multiple;
}

template <typename T>
T* aligned_array(std::size_t count) {
    auto* data = static_cast<T*>(
        std::aligned_alloc(kFftAlignment, round_up(count * sizeof(T), kFftAlignment)));
    if (data == nullptr) {
        throw std::bad_alloc();
    }
    return data;
}

}  // namespace

FftPlane::FftPlane(int rows, int cols, FftPlanning planning)
    : rows_(rows),
      cols_(cols),
      planning_(planning),
      row_stride_(static_cast<std::ptrdiff_t>(round_up(
          2 * static_cast<std::size_t>(spectrum_cols()), kFftAlignment / sizeof(double)))) {
    const std::size_t count =
        static_cast<std::size_t>(rows) * static_cast<std::size_t>(row_stride_);
    data_.reset(aligned_array<double>(count));
    advise_huge_pages(data_.get(), count * sizeof(double));
    row_plans_ = row_plans(cols, planning);
    wide_band_plans_ = column_plans(rows, kBandWidth, band_column_stride(), planning);
    const int narrow = spectrum_cols() % kBandWidth;
    narrow_band_plans_ =
        narrow == 0 ? wide_band_plans_ : column_plans(rows, narrow, band_column_stride(), planning);
}

void FftPlane::forward_row(int r) {
    fftw_execute_dft_r2c(row_plans_.forward, row(r), spectrum_row(r));
}

void FftPlane::inverse_row(int r) {
    fftw_execute_dft_c2r(row_plans_.inverse, spectrum_row(r), row(r));
}

void FftPlane::filter_columns(const cv::Mat& filter, RowWorkers& workers) {
    // A band is work enough to be handed out on its own, which keeps both cores busy to the end.
    parallel_rows(
        workers, 0, column_bands(), 1, [this] { return make_band(); },
        [&](int band_index, Band& band) { filter_column_band(filter, band_index, band); });
}

int FftPlane::column_bands() const {
    return (spectrum_cols() + kBandWidth - 1) / kBandWidth;
}

void FftPlane::filter_column_band(const cv::Mat& filter, int band_index, Band& band) {
    const int first = band_index * kBandWidth;
    const int narrow = spectrum_cols() % kBandWidth;
    if (narrow != 0 && band_index == column_bands() - 1) {
        filter_band(filter, first, narrow, narrow_band_plans_, band);
    } else {
        filter_band(filter, first, std::integral_constant<int, kBandWidth>{}, wide_band_plans_,
                    band);
    }
}

// Each column of the band is gathered into its own contiguous, aligned stretch of a small
// array, transformed out of place into a second one (in place, FFTW would copy it once more),
// filtered there, transformed back into the first and scattered back to the plane.
template <typename Count>
void FftPlane::filter_band(const cv::Mat& filter, int first, Count count, const FftPlanPair& plans,
                           Band& band) {
    const std::ptrdiff_t stride = band_column_stride();
    fftw_complex* samples = band.samples.get();
    fftw_complex* spectrum = band.spectrum.get();
    auto plane_row = [this, first](int v) {
        return reinterpret_cast<fftw_complex*>(data_.get() + v * row_stride_) + first;
    };

    for (int v = 0; v < rows_; ++v) {
        if (v + kRowsAhead < rows_) {
            prefetch_for_reading(plane_row(v + kRowsAhead));
        }
        const fftw_complex* values = plane_row(v);
        for (int j = 0; j < count; ++j) {
            samples[j * stride + v][0] = values[j][0];
            samples[j * stride + v][1] = values[j][1];
        }
    }
    fftw_execute_dft(plans.forward, samples, spectrum);
    for (int v = 0; v < rows_; ++v) {
        const double* w = filter.ptr<double>(std::min(v, rows_ - v)) + first;
        for (int j = 0; j < count; ++j) {
            spectrum[j * stride + v][0] *= w[j];
            spectrum[j * stride + v][1] *= w[j];
        }
    }
    fftw_execute_dft(plans.inverse, spectrum, samples);
    for (int v = 0; v < rows_; ++v) {
        if (v + kRowsAhead < rows_) {
            prefetch_for_writing(plane_row(v + kRowsAhead));
        }
        fftw_complex* values = plane_row(v);
        for (int j = 0; j < count; ++j) {
            values[j][0] = samples[j * stride + v][0];
            values[j][1] = samples[j * stride + v][1];
        }
    }
}

FftPlane::Band::Band(int column_stride)
    : samples(aligned_array<fftw_complex>(static_cast<std::size_t>(column_stride) * kBandWidth)),
      spectrum(aligned_array<fftw_complex>(static_cast<std::size_t>(column_stride) * kBandWidth)) {}

}  // namespace nivelux
