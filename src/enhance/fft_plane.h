#pragma once

#include <fftw3.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <opencv2/core.hpp>

#include "enhance/fft_plans.h"

namespace nivelux {

class RowWorkers;

// A rows x cols plane of doubles on which a two-dimensional real transform is done in place, as
// one-dimensional transforms of its rows and then of its columns. Every row holds cols samples,
// or, once transformed, their cols / 2 + 1 complex values, and is padded to a multiple of the
// plans' alignment. The transforms are unscaled, as FFTW computes them: the round trip
// multiplies the plane by rows * cols.
//
// The rows are transformed one at a time by the caller, so that reading the samples in and
// writing the result out happen while a row is still in cache. The columns are transformed,
// filtered and transformed back in narrow bands, each band staying in cache through all three.
class FftPlane {
public:
    FftPlane(int rows, int cols, FftPlanning planning = FftPlanning::quick);

    int rows() const { return rows_; }
    int cols() const { return cols_; }
    FftPlanning planning() const { return planning_; }
    int spectrum_cols() const { return cols_ / 2 + 1; }

    double* row(int r) { return data_.get() + static_cast<std::ptrdiff_t>(r) * row_stride_; }
    fftw_complex* spectrum_row(int r) { return reinterpret_cast<fftw_complex*>(row(r)); }

    // Replaces the samples of row r by their half spectrum along the row.
    void forward_row(int r);
    // Replaces the half spectrum of row r by the samples it describes (times cols).
    void inverse_row(int r);

    // Takes every column of row spectra to the full two-dimensional spectrum, multiplies value
    // (v, u) by filter(min(v, rows - v), u), and takes the columns back. filter is a CV_64F
    // table of (rows / 2 + 1) x (cols / 2 + 1). Spreads the columns over the threads of
    // `workers`.
    void filter_columns(const cv::Mat& filter, RowWorkers& workers);

    struct FreeAligned {
        void operator()(void* p) const { std::free(p); }
    };

    // A worker's two arrays for one band of columns: their samples and their spectrum.
    struct Band {
        explicit Band(int column_stride);
        std::unique_ptr<fftw_complex[], FreeAligned> samples;
        std::unique_ptr<fftw_complex[], FreeAligned> spectrum;
    };

    // filter_columns' work one band at a time, for a caller that spreads the bands over threads
    // its own way: each thread needs a Band of its own, made by make_band.
    int column_bands() const;
    Band make_band() const { return Band(band_column_stride()); }
    void filter_column_band(const cv::Mat& filter, int band_index, Band& band);

private:
    // Complex values from the start of one column of a band to the next: whole cache lines, an
    // odd number of them, so the columns of a band do not compete for the same cache sets.
    int band_column_stride() const { return ((rows_ + 3) / 8 * 2 + 1) * 4; }
    // Count is int, or a std::integral_constant for the usual full band, whose loops the
    // compiler then unrolls.
    template <typename Count>
    void filter_band(const cv::Mat& filter, int first, Count count, const FftPlanPair& plans,
                     Band& band);

    int rows_;
    int cols_;
    FftPlanning planning_;
    std::ptrdiff_t row_stride_;
    std::unique_ptr<double[], FreeAligned> data_;
    FftPlanPair row_plans_;
    FftPlanPair wide_band_plans_;
    FftPlanPair narrow_band_plans_;  // for a last band narrower than the others
};

}  // namespace nivelux
