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
    if (ChirpTransform::suits(cols) && rows > 1) {
        row_chirp_ = std::make_unique<ChirpTransform>(cols, 1, planning);
    }
    if (ChirpTransform::suits(rows)) {
        wide_chirp_ = std::make_unique<ChirpTransform>(rows, kBandWidth, planning);
        if (narrow != 0) {
            narrow_chirp_ = std::make_unique<ChirpTransform>(rows, narrow, planning);
        }
    }
}

FftPlane::RowScratch FftPlane::make_row_scratch() const {
    if (!row_chirp_) {
        return {};
    }
    return {aligned_values(static_cast<std::size_t>(cols_)), row_chirp_->make_scratch()};
}

// Two real rows x and y as z = x + i y: the spectrum of z is X + i Y, and as X and Y are those of
// real rows, X_k = (Z_k + conj(Z_(n - k))) / 2 and Y_k = (Z_k - conj(Z_(n - k))) / 2i.
void FftPlane::forward_pair(int first, RowScratch& scratch) {
    if (!row_chirp_ || first + 1 == rows_) {
        forward_row(first);
        if (first + 1 < rows_) {
            forward_row(first + 1);
        }
        return;
    }
    const double* x = row(first);
    const double* y = row(first + 1);
    fftw_complex* z = scratch.line.get();
    for (int j = 0; j < cols_; ++j) {
        z[j][0] = x[j];
        z[j][1] = y[j];
    }
    row_chirp_->transform(z, z, cols_, FFTW_FORWARD, scratch.chirp);
    fftw_complex* X = spectrum_row(first);
    fftw_complex* Y = spectrum_row(first + 1);
    for (int k = 0; k < spectrum_cols(); ++k) {
        const fftw_complex& a = z[k];
        const fftw_complex& b = z[k == 0 ? 0 : cols_ - k];
        X[k][0] = (a[0] + b[0]) / 2;
        X[k][1] = (a[1] - b[1]) / 2;
        Y[k][0] = (a[1] + b[1]) / 2;
        Y[k][1] = (b[0] - a[0]) / 2;
    }
}

// The rows' full spectra, each extended from its half as a real row's is, combined as X + i Y and
// transformed back: the real part is x, the imaginary y. As FFTW's inverse transform of a half
// spectrum does, the imaginary parts that a real row's spectrum cannot have (at zero and, for an
// even length, at the middle) are taken as zero.
void FftPlane::inverse_pair(int first, RowScratch& scratch) {
    if (!row_chirp_ || first + 1 == rows_) {
        inverse_row(first);
        if (first + 1 < rows_) {
            inverse_row(first + 1);
        }
        return;
    }
    const fftw_complex* X = spectrum_row(first);
    const fftw_complex* Y = spectrum_row(first + 1);
    fftw_complex* z = scratch.line.get();
    const int half = spectrum_cols();
    const bool even = cols_ % 2 == 0;
    for (int k = 0; k < half; ++k) {
        const bool real_only = k == 0 || (even && k == half - 1);
        const double x_im = real_only ? 0 : X[k][1];
        const double y_im = real_only ? 0 : Y[k][1];
        z[k][0] = X[k][0] - y_im;
        z[k][1] = x_im + Y[k][0];
        if (!real_only) {
            // conj(X_k) + i conj(Y_k) at n - k
            z[cols_ - k][0] = X[k][0] + y_im;
            z[cols_ - k][1] = Y[k][0] - x_im;
        }
    }
    row_chirp_->transform(z, z, cols_, FFTW_BACKWARD, scratch.chirp);
    double* x = row(first);
    double* y = row(first + 1);
    for (int j = 0; j < cols_; ++j) {
        x[j] = z[j][0];
        y[j] = z[j][1];
    }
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
        filter_band(filter, first, narrow,
                    {narrow_band_plans_, narrow_chirp_.get(), band.narrow_chirp}, band);
    } else {
        filter_band(filter, first, std::integral_constant<int, kBandWidth>{},
                    {wide_band_plans_, wide_chirp_.get(), band.wide_chirp}, band);
    }
}

// Each column of the band is gathered into its own contiguous, aligned stretch of a small
// array, transformed out of place into a second one (in place, FFTW would copy it once more),
// filtered there, transformed back into the first and scattered back to the plane.
template <typename Count>
void FftPlane::filter_band(const cv::Mat& filter, int first, Count count,
                           const ColumnTransform& transform, Band& band) {
    if (transform.chirp) {
        filter_band_by_chirp(filter, first, count, *transform.chirp, transform.scratch);
        return;
    }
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
    fftw_execute_dft(transform.plans.forward, samples, spectrum);
    for (int v = 0; v < rows_; ++v) {
        const double* w = filter.ptr<double>(std::min(v, rows_ - v)) + first;
        for (int j = 0; j < count; ++j) {
            spectrum[j * stride + v][0] *= w[j];
            spectrum[j * stride + v][1] *= w[j];
        }
    }
    fftw_execute_dft(transform.plans.inverse, spectrum, samples);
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

// The same through the chirp's steps (ChirpTransform), gathering each column into the chirp's
// padded vector and scattering it back from there. Between the forward transform and the
// backward one, their chirps cancel out, so the filter is applied to the convolution as it is.
template <typename Count>
void FftPlane::filter_band_by_chirp(const cv::Mat& filter, int first, Count count,
                                    const ChirpTransform& chirp, ChirpTransform::Scratch& scratch) {
    const std::ptrdiff_t padded = chirp.padded_length();
    fftw_complex* vectors = ChirpTransform::padded(scratch);
    auto plane_row = [this, first](int v) {
        return reinterpret_cast<fftw_complex*>(data_.get() + v * row_stride_) + first;
    };
    auto clear_padding = [&] {
        for (int j = 0; j < count; ++j) {
            std::fill(vectors[j * padded + rows_], vectors[(j + 1) * padded], 0.0);
        }
    };
    const double* forward = chirp.chirp(FFTW_FORWARD);
    for (int v = 0; v < rows_; ++v) {
        if (v + kRowsAhead < rows_) {
            prefetch_for_reading(plane_row(v + kRowsAhead));
        }
        const fftw_complex* values = plane_row(v);
        const double re = forward[2 * v], im = forward[2 * v + 1];
        for (int j = 0; j < count; ++j) {
            vectors[j * padded + v][0] = values[j][0] * re - values[j][1] * im;
            vectors[j * padded + v][1] = values[j][0] * im + values[j][1] * re;
        }
    }
    clear_padding();
    chirp.convolve(FFTW_FORWARD, scratch);
    for (int v = 0; v < rows_; ++v) {
        const double* w = filter.ptr<double>(std::min(v, rows_ - v)) + first;
        for (int j = 0; j < count; ++j) {
            vectors[j * padded + v][0] *= w[j];
            vectors[j * padded + v][1] *= w[j];
        }
    }
    clear_padding();
    chirp.convolve(FFTW_BACKWARD, scratch);
    const double* backward = chirp.chirp(FFTW_BACKWARD);
    for (int v = 0; v < rows_; ++v) {
        if (v + kRowsAhead < rows_) {
            prefetch_for_writing(plane_row(v + kRowsAhead));
        }
        fftw_complex* values = plane_row(v);
        const double re = backward[2 * v], im = backward[2 * v + 1];
        for (int j = 0; j < count; ++j) {
            const fftw_complex& a = vectors[j * padded + v];
            values[j][0] = a[0] * re - a[1] * im;
            values[j][1] = a[0] * im + a[1] * re;
        }
    }
}

FftPlane::Band::Band(int column_stride, const ChirpTransform* wide, const ChirpTransform* narrow)
    : samples(aligned_array<fftw_complex>(static_cast<std::size_t>(column_stride) * kBandWidth)),
      spectrum(aligned_array<fftw_complex>(static_cast<std::size_t>(column_stride) * kBandWidth)) {
    if (wide != nullptr) {
        wide_chirp = wide->make_scratch();
    }
    if (narrow != nullptr) {
        narrow_chirp = narrow->make_scratch();
    }
}

}  // namespace nivelux
