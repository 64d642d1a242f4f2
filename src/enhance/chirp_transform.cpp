#include "enhance/chirp_transform.h"

#include <cmath>
#include <cstdint>
#include <new>
#include <numbers>
#include <optional>

namespace nivelux {

namespace {

// FFTW has fast code for factors up to 13 and for a few larger powers; each larger prime factor
// goes through its generic code. Measured on 8-wide column bands: a factor of 17 or more costs
// 4 to 19 ns per value against 1.2 to 1.8 at smooth lengths, the convolution 5 to 7, so the
// convolution is taken only for factors whose generic code costs more than it.
constexpr int kLargestFastFactor = 31;

int largest_prime_factor(int n) {
    int largest = 1;
    for (int p = 2; p * p <= n; ++p) {
        while (n % p == 0) {
            largest = p;
            n /= p;
        }
    }
    return n > 1 ? n : largest;
}

// Padded lengths at least `least`, multiples of 4 so that every vector of a scratch array starts
// at the plans' alignment: the smallest made of 2, 3 and 5 alone, whose measured plans are the
// fastest, or the smallest power of two or three times one, for which FFTW's estimate picks
// plans as fast as measured ones (at 2880, its estimated plans take twice as long as measured).
int length_at_least(int least, bool any_smooth) {
    for (int n = (least + 3) / 4 * 4;; n += 4) {
        int rest = n;
        while (rest % 2 == 0) {
            rest /= 2;
        }
        if (any_smooth ? largest_prime_factor(n) <= 5 : (rest == 1 || rest == 3)) {
            return n;
        }
    }
}

struct PaddedPlans {
    int length;
    FftPlanPair plans;
};

// Quickly planned transforms take the smallest length when the wisdom holds its measured plans
// (a cache file written by an earlier run), and otherwise the length FFTW estimates well.
PaddedPlans padded_plans(int least, int count, FftPlanning planning) {
    const int smooth = length_at_least(least, true);
    if (planning == FftPlanning::measured) {
        return {smooth, column_plans(smooth, count, smooth, planning)};
    }
    if (const std::optional<FftPlanPair> measured = measured_column_plans(smooth, count, smooth)) {
        return {smooth, *measured};
    }
    const int estimated = length_at_least(least, false);
    return {estimated, column_plans(estimated, count, estimated, planning)};
}

// count complex values of a times those of b, into product, which may be a.
[[gnu::always_inline]] inline void multiply_loop(const double* a, const double* b, double* product,
                                                 int count) {
    for (int i = 0; i < 2 * count; i += 2) {
        const double re = a[i] * b[i] - a[i + 1] * b[i + 1];
        const double im = a[i] * b[i + 1] + a[i + 1] * b[i];
        product[i] = re;
        product[i + 1] = im;
    }
}

// The products are a third of the transform's time, and AVX2 takes a tenth off a restoration at
// 1411 x 1411. Chosen by a test of the processor rather than by a resolver that the loader runs
// (target_clones), which runs before a sanitizer's runtime has started and crashes it. Without
// FMA, so that every processor rounds the products alike.
[[gnu::target("avx2")]] void multiply_values_avx2(const double* a, const double* b, double* product,
                                                  int count) {
    multiply_loop(a, b, product, count);
}

void multiply_values_baseline(const double* a, const double* b, double* product, int count) {
    multiply_loop(a, b, product, count);
}

ChirpTransform::Multiply multiply_for_this_processor() {
    return __builtin_cpu_supports("avx2") ? multiply_values_avx2 : multiply_values_baseline;
}

// The convolution's kernel, conj(chirp) at -length < t < length around zero, transformed and
// divided by the padded length, which makes the round trip through the padded length unscaled.
ChirpTransform::Values transformed_kernel(const std::vector<double>& chirp, int length, int padded,
                                          bool conjugate, const FftPlanPair& single) {
    auto kernel = aligned_values(static_cast<std::size_t>(padded));
    auto transformed = aligned_values(static_cast<std::size_t>(padded));
    for (int t = 0; t < padded; ++t) {
        kernel[t][0] = kernel[t][1] = 0;
    }
    const double sign = conjugate ? 1 : -1;
    for (int t = 0; t < length; ++t) {
        kernel[t][0] = chirp[2 * t];
        kernel[t][1] = sign * chirp[2 * t + 1];
        if (t > 0) {
            kernel[padded - t][0] = kernel[t][0];
            kernel[padded - t][1] = kernel[t][1];
        }
    }
    fftw_execute_dft(single.forward, kernel.get(), transformed.get());
    for (int t = 0; t < padded; ++t) {
        transformed[t][0] /= padded;
        transformed[t][1] /= padded;
    }
    return transformed;
}

}  // namespace

ChirpTransform::Values aligned_values(std::size_t count) {
    const std::size_t bytes =
        (count * sizeof(fftw_complex) + kFftAlignment - 1) / kFftAlignment * kFftAlignment;
    auto* data = static_cast<fftw_complex*>(std::aligned_alloc(kFftAlignment, bytes));
    if (data == nullptr) {
        throw std::bad_alloc();
    }
    return ChirpTransform::Values(data);
}

bool ChirpTransform::suits(int length) {
    return length > 1 && largest_prime_factor(length) > kLargestFastFactor;
}

ChirpTransform::ChirpTransform(int length, int count, FftPlanning planning)
    : length_(length),
      count_(count),
      padded_(0),
      multiply_(multiply_for_this_processor()),
      chirp_(2 * static_cast<std::size_t>(length)),
      conjugate_chirp_(2 * static_cast<std::size_t>(length)) {
    const PaddedPlans padded = padded_plans(2 * length - 1, count, planning);
    padded_ = padded.length;
    plans_ = padded.plans;
    // j^2 is reduced modulo 2 * length before it becomes an angle, which keeps the angle, and so
    // the chirp, exact to the last place however long the vector.
    const std::int64_t period = 2 * static_cast<std::int64_t>(length);
    for (std::int64_t j = 0; j < length; ++j) {
        const double angle = std::numbers::pi * static_cast<double>(j * j % period) / length;
        chirp_[2 * j] = std::cos(angle);
        chirp_[2 * j + 1] = -std::sin(angle);
        conjugate_chirp_[2 * j] = chirp_[2 * j];
        conjugate_chirp_[2 * j + 1] = -chirp_[2 * j + 1];
    }
    const FftPlanPair single = count == 1 ? plans_ : column_plans(padded_, 1, padded_, planning);
    forward_kernel_ = transformed_kernel(chirp_, length, padded_, false, single);
    backward_kernel_ = transformed_kernel(chirp_, length, padded_, true, single);
}

ChirpTransform::Scratch ChirpTransform::make_scratch() const {
    const auto values = static_cast<std::size_t>(count_) * padded_;
    return {aligned_values(values), aligned_values(values)};
}

const double* ChirpTransform::chirp(int sign) const {
    return sign == FFTW_BACKWARD ? conjugate_chirp_.data() : chirp_.data();
}

void ChirpTransform::convolve(int sign, Scratch& scratch) const {
    const double* kernel = reinterpret_cast<const double*>(
        sign == FFTW_BACKWARD ? backward_kernel_.get() : forward_kernel_.get());
    fftw_complex* padded = scratch.first.get();
    fftw_complex* spectrum = scratch.second.get();
    fftw_execute_dft(plans_.forward, padded, spectrum);
    for (int v = 0; v < count_; ++v) {
        auto* s = reinterpret_cast<double*>(spectrum + static_cast<std::ptrdiff_t>(v) * padded_);
        multiply_(s, kernel, s, padded_);
    }
    fftw_execute_dft(plans_.inverse, spectrum, padded);
}

// With w_j = exp(-i pi j^2 / n), j k = (j^2 + k^2 - (k - j)^2) / 2 turns the forward transform
// into X_k = w_k sum_j (x_j w_j) conj(w_(k - j)): the vector times the chirp, convolved with the
// chirp's conjugate, times the chirp. The backward transform is the same with conj(w).
void ChirpTransform::transform(const fftw_complex* in, fftw_complex* out, int distance, int sign,
                               Scratch& scratch) const {
    const double* w = chirp(sign);
    fftw_complex* padded = scratch.first.get();
    for (int v = 0; v < count_; ++v) {
        fftw_complex* a = padded + static_cast<std::ptrdiff_t>(v) * padded_;
        multiply_(reinterpret_cast<const double*>(in + static_cast<std::ptrdiff_t>(v) * distance),
                  w, reinterpret_cast<double*>(a), length_);
        for (int j = length_; j < padded_; ++j) {
            a[j][0] = a[j][1] = 0;
        }
    }
    convolve(sign, scratch);
    for (int v = 0; v < count_; ++v) {
        multiply_(
            reinterpret_cast<const double*>(padded + static_cast<std::ptrdiff_t>(v) * padded_), w,
            reinterpret_cast<double*>(out + static_cast<std::ptrdiff_t>(v) * distance), length_);
    }
}

}  // namespace nivelux
