#pragma once

#include <fftw3.h>

namespace nivelux {

// The one-dimensional FFTW plans a restoration is made of, planned once per size for the whole
// process under one lock (FFTW's planner is not thread-safe) and then executed with FFTW's
// new-array functions, which may run on many threads at once. Every plan is single-threaded: the
// restoration spreads rows and columns over the cores itself.
//
// The plans assume arrays aligned to kFftAlignment bytes; see FftPlane.

inline constexpr int kFftAlignment = 64;

struct FftPlanPair {
    fftw_plan forward;
    fftw_plan inverse;
};

// In-place real-to-complex and complex-to-real transforms of one row of `cols` samples, padded
// to 2 * (cols / 2 + 1) doubles.
FftPlanPair row_plans(int cols);

// Out-of-place complex transforms, forward and backward, of `count` columns of `rows` contiguous
// values each, one column starting `distance` values after the other, between two arrays of the
// same layout.
FftPlanPair column_plans(int rows, int count, int distance);

}  // namespace nivelux
