#pragma once

#include <fftw3.h>

#include <cstddef>
#include <memory>

namespace nivelux {

// A rows x cols plane of doubles laid out for FFTW's in-place real-to-complex transform: every
// row is padded to 2 * (cols / 2 + 1) doubles, so the half spectrum of cols / 2 + 1 complex
// values per row fits in the same memory. The transforms are unscaled, as FFTW computes them:
// forward() followed by inverse() multiplies the plane by rows * cols.
//
// The plans are planned once per size for the whole process, under a lock, and executed with
// FFTW's new-array functions, which may run on several threads at once. Each transform uses all
// cores.
class FftPlane {
public:
    FftPlane(int rows, int cols);

    int rows() const { return rows_; }
    int cols() const { return cols_; }
    int spectrum_cols() const { return cols_ / 2 + 1; }

    double* row(int r) { return data_.get() + static_cast<std::ptrdiff_t>(r) * row_stride(); }
    fftw_complex* spectrum_row(int r) { return reinterpret_cast<fftw_complex*>(row(r)); }

    // Replaces the samples by their half spectrum.
    void forward();
    // Replaces the half spectrum by the samples it describes (times rows * cols).
    void inverse();

private:
    struct FftwFree {
        void operator()(double* p) const { fftw_free(p); }
    };

    std::ptrdiff_t row_stride() const { return 2 * static_cast<std::ptrdiff_t>(spectrum_cols()); }

    int rows_;
    int cols_;
    std::unique_ptr<double[], FftwFree> data_;
    fftw_plan forward_plan_;
    fftw_plan inverse_plan_;
};

}  // namespace nivelux
