#pragma once

#include <fftw3.h>

#include <optional>
#include <string>

#include "enhance/fft_planning.h"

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
FftPlanPair row_plans(int cols, FftPlanning planning = FftPlanning::quick);

// Out-of-place complex transforms, forward and backward, of `count` columns of `rows` contiguous
// values each, one column starting `distance` values after the other, between two arrays of the
// same layout.
FftPlanPair column_plans(int rows, int count, int distance,
                         FftPlanning planning = FftPlanning::quick);

// The same plans measured, when they have been in this process or the wisdom holds them;
// nothing, and nothing planned, otherwise.
std::optional<FftPlanPair> measured_column_plans(int rows, int count, int distance);

// FFTW's wisdom, as text, and how many plans have been measured in this process, which says
// whether the text has anything new. Adding wisdom returns false, and changes nothing, when the
// text is not wisdom this build of FFTW on this processor can use.
std::string export_fft_wisdom();
bool import_fft_wisdom(const std::string& text);
int measured_fft_plans();

// This process's FFTW: its version, the compiler that built it and its codelets' options, which
// together decide what a measured plan is worth.
std::string fftw_build_name();

}  // namespace nivelux
