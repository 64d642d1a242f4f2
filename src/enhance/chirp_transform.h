#pragma once

#include <fftw3.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "enhance/fft_plans.h"

namespace nivelux {

// The discrete Fourier transform of a length with a large prime factor, computed as a circular
// convolution of a smooth length at least twice as long, which FFTW transforms fast (Bluestein's
// algorithm). FFTW's own plans for such a length use its generic code for the large factor,
// whose cost grows with the factor: at 1411 = 17 x 83 a transform takes about ten times as long
// per value as at a smooth length near it, measured or estimated alike, and the convolution, at
// 2880, a third of that. The result agrees with FFTW's own to within a few units in the last
// place of a double, times the logarithm of the length.
//
// Unscaled, as FFTW's transforms are. Safe to use from several threads at once, each with its
// own Scratch.
class ChirpTransform {
public:
    // Whether transforms of `length` are faster this way than with FFTW's plans.
    static bool suits(int length);

    // Transforms of `count` vectors of `length` values at once, with FFTW plans of the padded
    // length made as `planning` says.
    ChirpTransform(int length, int count, FftPlanning planning);

    int length() const { return length_; }
    int count() const { return count_; }

    struct FreeAligned {
        void operator()(void* p) const { std::free(p); }
    };
    using Values = std::unique_ptr<fftw_complex[], FreeAligned>;

    // One thread's arrays for the convolution: count vectors of the padded length, twice.
    struct Scratch {
        Values first;
        Values second;
    };
    Scratch make_scratch() const;

    // Transforms the count vectors of `in`, each `distance` values after the other, into the
    // same places of `out`, which may be `in`. sign is FFTW_FORWARD or FFTW_BACKWARD.
    void transform(const fftw_complex* in, fftw_complex* out, int distance, int sign,
                   Scratch& scratch) const;

    // The transform in its three steps, for a caller that gathers and scatters the vectors
    // itself: the chirp of `sign` (as pairs of doubles, length() of them), by which it multiplies
    // the vectors as it puts them into padded(scratch), each padded_length() values after the
    // other and zero beyond length(); the convolution there; and the chirp again, by which it
    // multiplies the first length() values of each vector as it takes them out. Between a
    // forward transform and a backward one, the chirps of the forward's end and the backward's
    // start cancel out, and can both be left out.
    const double* chirp(int sign) const;
    int padded_length() const { return padded_; }
    static fftw_complex* padded(Scratch& scratch) { return scratch.first.get(); }
    void convolve(int sign, Scratch& scratch) const;

    // Multiplies count complex values, as pairs of doubles: product = a * b.
    using Multiply = void (*)(const double* a, const double* b, double* product, int count);

private:
    int length_;
    int count_;
    int padded_;
    Multiply multiply_;
    FftPlanPair plans_;
    std::vector<double> chirp_;  // exp(-i pi j^2 / length), j < length, as pairs
    std::vector<double> conjugate_chirp_;
    Values forward_kernel_;  // the convolution's transformed kernels, over padded_
    Values backward_kernel_;
};

// Values allocated at the plans' alignment.
ChirpTransform::Values aligned_values(std::size_t count);

}  // namespace nivelux
