/*
 * Checks ChirpTransform from three sides: which lengths it accepts, whether its values match a
 * transform summed term by term, and which padded length it picks. The reference sum costs the
 * square of the length, so the lengths compared stay small. The last test relies on plan knowledge
 * that outlives each ChirpTransform, so its constructions must stay in their order.
 */
#include "enhance/chirp_transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

namespace nivelux {
namespace {

using Complex = std::complex<double>;

// The transform from its definition, summed directly in long double.
std::vector<Complex> direct_transform(const std::vector<Complex>& x, int sign) {
    const auto n = static_cast<long long>(x.size());
    std::vector<Complex> result(x.size());
    for (long long k = 0; k < n; ++k) {
        std::complex<long double> sum = 0;
        for (long long j = 0; j < n; ++j) {
            // A whole turn changes nothing, so j * k is reduced modulo n before the division,
            // which keeps the angle below one turn and its cosine and sine precise. For n = 1411
            // and j = k = 1410, the product 1988100 leaves 1.
            const long double angle = sign * 2 * std::numbers::pi_v<long double> *
                                      static_cast<long double>(j * k % n) / n;
            sum += std::complex<long double>(x[j].real(), x[j].imag()) *
                   std::complex<long double>(std::cos(angle), std::sin(angle));
        }
        result[k] = Complex(static_cast<double>(sum.real()), static_cast<double>(sum.imag()));
    }
    return result;
}

TEST(ChirpTransform, SuitsOnlyLengthsWithALargePrimeFactor) {
    for (int length : {1411, 83, 166, 1009, 2018, 37 * 64}) {
        EXPECT_TRUE(ChirpTransform::suits(length)) << length;
    }
    // The last three have 29, 31 and 17 as their largest primes, while 37 * 64 above is accepted:
    // the limit lies between 31 and 37.
    for (int length : {1, 2, 1408, 1440, 3000, 3456, 5184, 29 * 64, 31 * 31, 17 * 13 * 11}) {
        EXPECT_FALSE(ChirpTransform::suits(length)) << length;
    }
}

TEST(ChirpTransform, AgreesWithTheTransformSummedDirectly) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> sample(-100, 100);
    struct Case {
        int length;
        int count;
        // Values from the start of one vector to the start of the next, at least length. With 83
        // and 90, vector 2 fills 180 to 262 of the 270 values.
        int distance;
    };
    for (const Case& c :
         {Case{37, 1, 37}, Case{83, 3, 90}, Case{166, 8, 170}, Case{1411, 2, 1420}}) {
        // FFTW's constants are -1 and +1, so they also serve as the exponent's sign in
        // direct_transform. Neither direction is scaled by the length.
        for (int sign : {FFTW_FORWARD, FFTW_BACKWARD}) {
            const ChirpTransform chirp(c.length, c.count, FftPlanning::quick);
            auto values = aligned_values(static_cast<std::size_t>(c.count) * c.distance);
            std::vector<std::vector<Complex>> vectors(c.count, std::vector<Complex>(c.length));
            for (int v = 0; v < c.count; ++v) {
                for (int j = 0; j < c.length; ++j) {
                    vectors[v][j] = {sample(random), sample(random)};
                    values[v * c.distance + j][0] = vectors[v][j].real();
                    values[v * c.distance + j][1] = vectors[v][j].imag();
                }
            }
            auto scratch = chirp.make_scratch();
            // The transform runs in place and overwrites its input, so the reference is summed
            // from the copy in vectors.
            chirp.transform(values.get(), values.get(), c.distance, sign, scratch);
            for (int v = 0; v < c.count; ++v) {
                const std::vector<Complex> expected = direct_transform(vectors[v], sign);
                // The error is held against the vector's largest value, since a small result still
                // carries the rounding of the large terms that cancelled in it.
                double worst = 0, largest = 0;
                for (int k = 0; k < c.length; ++k) {
                    const Complex got(values[v * c.distance + k][0], values[v * c.distance + k][1]);
                    worst = std::max(worst, std::abs(got - expected[k]));
                    largest = std::max(largest, std::abs(expected[k]));
                }
                // A few units in the last place of the largest value, times the length's log.
                EXPECT_LT(worst, largest * 1e-13)
                    << c.length << " sign " << sign << " vector " << v;
            }
        }
    }
}

// 997 is prime; its convolution needs 1993 values: 2000 = 2^4 x 5^3 is the smallest length of
// 2, 3 and 5, and 2048 the smallest power of two or three times one.
TEST(ChirpTransform, QuickTransformsTakeTheSmallestLengthOnceItsMeasuredPlansAreKnown) {
    // Expects no measured plans for 997 by 3 in this process yet. 3 * 512 = 1536 falls short of
    // 1993, hence 2048.
    EXPECT_EQ(ChirpTransform(997, 3, FftPlanning::quick).padded_length(), 2048);
    EXPECT_EQ(ChirpTransform(997, 3, FftPlanning::measured).padded_length(), 2000);
    EXPECT_EQ(ChirpTransform(997, 3, FftPlanning::quick).padded_length(), 2000);
    // Measured plans for other vectors at once are other plans.
    EXPECT_EQ(ChirpTransform(997, 5, FftPlanning::quick).padded_length(), 2048);
}

}  // namespace
}  // namespace nivelux
