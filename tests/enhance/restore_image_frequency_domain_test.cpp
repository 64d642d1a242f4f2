#include "enhance/restore_image_frequency_domain.h"
#include "enhance/restoration_workspace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <ostream>
#include <thread>
#include <vector>

namespace nivelux {
namespace {

double type_ceiling(int depth) {
    switch (depth) {
        case CV_8U:
            return std::numeric_limits<uchar>::max();
        case CV_8S:
            return std::numeric_limits<schar>::max();
        case CV_16U:
            return std::numeric_limits<ushort>::max();
        case CV_16S:
            return std::numeric_limits<short>::max();
        case CV_32S:
            return std::numeric_limits<int>::max();
    }
    return 0;
}

bool is_floating(int depth) {
    return depth == CV_32F || depth == CV_64F;
}

double output_ceiling(const cv::Mat& image) {
    if (!is_floating(image.depth())) {
        return type_ceiling(image.depth());
    }
    double largest = 0;
    cv::minMaxLoc(image.reshape(1), nullptr, &largest);
    return largest == 0 ? 1.0 : largest;
}

// What an output sample must hold when the inverse transform gave `value`: rounded to single
// precision, clipped floor first, and truncated for integer types.
double stored_value(double value, int depth, double ceiling) {
    const double clipped = std::min(std::max<double>(static_cast<float>(value), 0.0), ceiling);
    return is_floating(depth) ? clipped : std::trunc(clipped);
}

cv::Mat as_doubles(const cv::Mat& image) {
    cv::Mat samples;
    image.convertTo(samples, CV_64F);
    return samples;
}

int frequency(int k, int n) {
    return k < n - n / 2 ? k : k - n;
}

// The restoration straight from its definition: a plain O(n^2) DFT of every channel, the filter
// evaluated on each bin's own frequencies, the inverse DFT's real part. Returns, per sample, the
// double value the inverse transform yields, before it is converted to the output type.
cv::Mat direct_restoration(const cv::Mat& image, double p, double q, double K) {
    const int rows = image.rows, cols = image.cols, channels = image.channels();
    cv::Mat samples;
    image.convertTo(samples, CV_32F);
    samples = as_doubles(samples);

    const double a = std::sqrt(std::pow((1 - q) / q, 2) * std::tgamma(1 / p) / std::tgamma(3 / p));
    auto filter = [&](int r, int c) {
        const int u = frequency(c, cols), v = frequency(r, rows);
        const double h = std::exp(-(std::pow(double(u * u + v * v), p) * std::pow(a / 2, p) / 2));
        return h / (h * h + K / 10);
    };
    // e^(2 pi i k / n) for every k < n, per direction; the sums below index them by k mod n.
    auto roots = [](int n) {
        std::vector<std::complex<double>> table(static_cast<size_t>(n));
        for (int k = 0; k < n; ++k) {
            table[static_cast<size_t>(k)] = std::polar(1.0, 2 * std::numbers::pi * k / n);
        }
        return table;
    };
    const auto row_roots = roots(rows), col_roots = roots(cols);
    auto twiddle = [](const std::vector<std::complex<double>>& table, int k, double sign) {
        const std::complex<double> root = table[static_cast<size_t>(k) % table.size()];
        return sign < 0 ? std::conj(root) : root;
    };

    cv::Mat restored(rows, cols, CV_64FC(channels));
    std::vector<std::complex<double>> spectrum(static_cast<size_t>(rows) * cols);
    for (int ch = 0; ch < channels; ++ch) {
        for (int k = 0; k < rows; ++k) {
            for (int l = 0; l < cols; ++l) {
                std::complex<double> sum = 0;
                for (int r = 0; r < rows; ++r) {
                    for (int c = 0; c < cols; ++c) {
                        sum += samples.ptr<double>(r)[c * channels + ch] *
                               twiddle(row_roots, k * r, -1) * twiddle(col_roots, l * c, -1);
                    }
                }
                spectrum[k * cols + l] = sum * filter(k, l);
            }
        }
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < cols; ++c) {
                std::complex<double> sum = 0;
                for (int k = 0; k < rows; ++k) {
                    for (int l = 0; l < cols; ++l) {
                        sum += spectrum[k * cols + l] * twiddle(row_roots, k * r, 1) *
                               twiddle(col_roots, l * c, 1);
                    }
                }
                restored.ptr<double>(r)[c * channels + ch] = sum.real() / (rows * cols);
            }
        }
    }
    return restored;
}

// Checks every sample of `result` against the direct evaluation. Transform rounding may move a
// value that sits right on a rounding or truncation boundary, so each sample may be anything the
// conversion gives within a hair of the exact value, and nothing else.
void expect_matches_direct_restoration(const cv::Mat& image, const cv::Mat& result, double p,
                                       double q, double K) {
    const cv::Mat exact = direct_restoration(image, p, q, K);
    const cv::Mat actual = as_doubles(result);
    const double ceiling = output_ceiling(image);
    double largest_input = 0;
    cv::minMaxLoc(cv::Mat(cv::abs(as_doubles(image))).reshape(1), nullptr, &largest_input);
    const double hair = 1e-9 * (1 + largest_input);

    const int depth = image.depth();
    for (int r = 0; r < exact.rows; ++r) {
        for (int i = 0; i < exact.cols * exact.channels(); ++i) {
            const double value = exact.ptr<double>(r)[i];
            const double low = stored_value(value - hair, depth, ceiling);
            const double high = stored_value(value + hair, depth, ceiling);
            const double got = actual.ptr<double>(r)[i];
            ASSERT_TRUE(got >= low && got <= high)
                << "sample " << i << " of row " << r << ": got " << got << ", expected "
                << stored_value(value, depth, ceiling) << " (exact " << value << ")";
        }
    }
}

cv::Mat random_image(int rows, int cols, int type, double low, double high, uint64_t seed) {
    cv::Mat image(rows, cols, type);
    cv::RNG rng(seed);
    rng.fill(image, cv::RNG::UNIFORM, low, high);
    return image;
}

struct DirectCase {
    int rows;
    int cols;
    int type;
    double low;
    double high;
    double p;
    double q;
    double K;
};

void PrintTo(const DirectCase& c, std::ostream* os) {
    *os << c.rows << "x" << c.cols << " " << cv::typeToString(c.type) << " p=" << c.p
        << " q=" << c.q << " K=" << c.K;
}

class RestoreMatchesDirectDft : public testing::TestWithParam<DirectCase> {};

TEST_P(RestoreMatchesDirectDft, SampleForSample) {
    const DirectCase c = GetParam();
    const cv::Mat image = random_image(c.rows, c.cols, c.type, c.low, c.high, 7 * c.rows + c.cols);
    const cv::Mat result = restore_image_frequency_domain(image, c.p, c.q, c.K);
    ASSERT_EQ(result.type(), image.type());
    ASSERT_EQ(result.size(), image.size());
    expect_matches_direct_restoration(image, result, c.p, c.q, c.K);
}

INSTANTIATE_TEST_SUITE_P(RandomImages, RestoreMatchesDirectDft,
                         testing::Values(DirectCase{1, 1, CV_8UC3, 0, 256, 0.33, 0.5, 0.04},
                                         DirectCase{5, 7, CV_8UC3, 0, 256, 0.33, 0.5, 0.04},
                                         DirectCase{8, 6, CV_8UC3, 0, 256, 0.24, 0.02, 0.01},
                                         DirectCase{7, 9, CV_8UC4, 0, 256, 0.44, 0.94, 0.10},
                                         DirectCase{1, 12, CV_8UC3, 0, 256, 0.30, 0.30, 0.02},
                                         DirectCase{11, 1, CV_8UC3, 0, 256, 0.30, 0.30, 0.02},
                                         DirectCase{10, 13, CV_16UC3, 0, 65536, 0.28, 0.15, 0.01},
                                         DirectCase{9, 4, CV_16UC4, 0, 65536, 0.40, 0.70, 0.07},
                                         DirectCase{6, 9, CV_16SC3, -3000, 32768, 0.35, 0.40, 0.05},
                                         DirectCase{7, 8, CV_32SC3, 0, 2.1e9, 0.33, 0.50, 0.04},
                                         DirectCase{12, 5, CV_32FC3, 0, 1, 0.24, 0.60, 0.02},
                                         DirectCase{5, 10, CV_32FC4, -0.5, 2, 0.44, 0.10, 0.09},
                                         DirectCase{9, 9, CV_64FC3, 0, 1000, 0.31, 0.80, 0.03},
                                         DirectCase{4, 11, CV_64FC1, -5, 5, 0.27, 0.05, 0.01},
                                         // Several column bands, whole and partial, and rows
                                         // and bands shared among threads.
                                         DirectCase{24, 37, CV_8UC3, 0, 256, 0.33, 0.5, 0.04},
                                         DirectCase{33, 30, CV_16UC3, 0, 65536, 0.28, 0.15, 0.01},
                                         DirectCase{17, 290, CV_8UC1, 0, 256, 0.40, 0.70, 0.07},
                                         // Lengths with a prime factor above 31, transformed
                                         // by a chirp: rows in pairs (of an even length, of an
                                         // odd one, with a row left over), and a lone row.
                                         DirectCase{37, 74, CV_8UC3, 0, 256, 0.33, 0.5, 0.04},
                                         DirectCase{41, 83, CV_16UC3, 0, 65536, 0.28, 0.15, 0.01},
                                         DirectCase{1, 37, CV_32FC3, 0, 1, 0.24, 0.60, 0.02}));

struct UniformCase {
    int rows;
    int cols;
    int type;
    double value;
    double K;
};

void PrintTo(const UniformCase& c, std::ostream* os) {
    *os << c.rows << "x" << c.cols << " " << cv::typeToString(c.type) << " of " << c.value
        << " K=" << c.K;
}

class UniformImage : public testing::TestWithParam<UniformCase> {};

// A flat image has only the zero frequency, where the filter is 1 / (1 + K/10).
TEST_P(UniformImage, IsScaledByTheZeroFrequencyGain) {
    const UniformCase c = GetParam();
    const cv::Mat image(c.rows, c.cols, c.type, cv::Scalar::all(c.value));
    const cv::Mat result = restore_image_frequency_domain(image, 0.33, 0.5, c.K);
    const double expected =
        stored_value(c.value / (1 + c.K / 10), image.depth(), output_ceiling(image));
    double smallest, largest;
    cv::minMaxLoc(as_doubles(result).reshape(1), &smallest, &largest);
    EXPECT_EQ(smallest, expected);
    EXPECT_EQ(largest, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Values, UniformImage,
    testing::Values(UniformCase{6, 8, CV_8UC3, 200, 0.04}, UniformCase{1, 1, CV_8UC3, 200, 0.04},
                    UniformCase{5, 7, CV_8UC3, 255, 0.10}, UniformCase{7, 5, CV_8UC4, 100, 0.01},
                    UniformCase{3, 3, CV_8UC3, 1, 0.04}, UniformCase{4, 9, CV_8UC3, 0, 0.04},
                    UniformCase{6, 5, CV_16UC3, 65535, 0.04},
                    UniformCase{1, 1, CV_16UC4, 40000, 0.07},
                    UniformCase{5, 5, CV_32FC3, 0.8, 0.04},
                    UniformCase{4, 6, CV_64FC3, 3.25, 0.02}));

TEST(UniformImage, EightBitTwoHundredBecomesOneNinetyNine) {
    const cv::Mat image(4, 6, CV_8UC3, cv::Scalar::all(200));
    const cv::Mat result = restore_image_frequency_domain(image, 0.33, 0.5, 0.04);
    EXPECT_EQ(cv::countNonZero(result.reshape(1) != 199), 0);
}

// Some large 16-bit values have a quotient just below an integer that single precision rounds up
// to it: the result then keeps that integer instead of truncating to the one below.
TEST(UniformImage, SixteenBitQuotientIsRoundedToSinglePrecisionBeforeTruncation) {
    struct Found {
        int value;
        double K;
    };
    std::vector<Found> rounded_up;
    for (int step = 1; step <= 10; ++step) {
        const double K = step / 100.0, gain = 1 + K / 10;
        int found_for_K = 0;
        for (int value = 65535; value > 32768 && found_for_K < 2; --value) {
            const double quotient = value / gain;
            const bool clear_of_ties = static_cast<float>(quotient * (1 - 1e-12)) ==
                                       static_cast<float>(quotient * (1 + 1e-12));
            if (clear_of_ties && std::trunc(static_cast<float>(quotient)) != std::trunc(quotient)) {
                rounded_up.push_back({value, K});
                ++found_for_K;
            }
        }
    }
    ASSERT_FALSE(rounded_up.empty());
    for (const auto [value, K] : rounded_up) {
        const cv::Mat image(5, 6, CV_16UC3, cv::Scalar::all(value));
        const cv::Mat result = restore_image_frequency_domain(image, 0.33, 0.5, K);
        const double expected = std::trunc(value / (1 + K / 10)) + 1;
        EXPECT_EQ(cv::countNonZero(as_doubles(result).reshape(1) != expected), 0)
            << "value " << value << ", K " << K;
    }
}

TEST(UniformImage, FourChannelsAreAllFiltered) {
    const cv::Scalar values(10, 100, 200, 250);
    const double K = 0.1;
    const cv::Mat result =
        restore_image_frequency_domain(cv::Mat(5, 8, CV_8UC4, values), 0.33, 0.5, K);
    for (int ch = 0; ch < 4; ++ch) {
        cv::Mat plane;
        cv::extractChannel(result, plane, ch);
        const double expected = stored_value(values[ch] / (1 + K / 10), CV_8U, 255);
        EXPECT_EQ(cv::countNonZero(plane != expected), 0) << "channel " << ch;
    }
}

struct RingingCase {
    int type;
    double bright;
};

void PrintTo(const RingingCase& c, std::ostream* os) {
    *os << cv::typeToString(c.type);
}

class Ringing : public testing::TestWithParam<RingingCase> {};

// A sharp edge between black and the brightest value rings above the ceiling and below zero.
TEST_P(Ringing, IsClippedAtZeroAndAtTheTypeMaximum) {
    const auto [type, bright] = GetParam();
    cv::Mat image(8, 12, type, cv::Scalar::all(0));
    image.colRange(6, 12).setTo(cv::Scalar::all(bright));
    const double p = 0.24, q = 0.5, K = 0.01;

    double exact_low, exact_high;
    cv::minMaxLoc(direct_restoration(image, p, q, K).reshape(1), &exact_low, &exact_high);
    ASSERT_GT(exact_high, bright);
    ASSERT_LT(exact_low, 0);

    const cv::Mat result = restore_image_frequency_domain(image, p, q, K);
    double low, high;
    cv::minMaxLoc(as_doubles(result).reshape(1), &low, &high);
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, bright);
    expect_matches_direct_restoration(image, result, p, q, K);
}

INSTANTIATE_TEST_SUITE_P(IntegerTypes, Ringing,
                         testing::Values(RingingCase{CV_8UC3, 255}, RingingCase{CV_16UC3, 65535}));

TEST(FloatImage, OfZerosStaysZero) {
    for (int type : {CV_32FC3, CV_64FC4}) {
        const cv::Mat image(6, 7, type, cv::Scalar::all(0));
        const cv::Mat result = restore_image_frequency_domain(image, 0.33, 0.5, 0.04);
        ASSERT_EQ(result.type(), type);
        EXPECT_EQ(cv::countNonZero(result.reshape(1) != 0), 0);
    }
}

// The floor comes first, so the ceiling, lying below it, wins everywhere.
TEST(FloatImage, WithNegativeLargestSampleBecomesThatSampleEverywhere) {
    for (int type : {CV_32FC3, CV_64FC3}) {
        const cv::Mat image = random_image(6, 9, type, -10, -0.3, 3);
        double largest = 0;
        cv::minMaxLoc(image.reshape(1), nullptr, &largest);
        const cv::Mat result = restore_image_frequency_domain(image, 0.33, 0.5, 0.04);
        ASSERT_EQ(result.type(), type);
        EXPECT_EQ(cv::countNonZero(as_doubles(result).reshape(1) != largest), 0);
    }
}

struct Shape {
    int rows;
    int cols;
    int type;
};

// Whatever the element type and channel count, the result has the input's, and the input, here a
// view into a larger image whose rows are not contiguous, is left as it was.
TEST(Restore, KeepsSizeTypeAndInput) {
    const Shape shapes[] = {{5, 7, CV_8UC1},  {6, 4, CV_8SC3},  {3, 8, CV_16UC4},
                            {7, 7, CV_16SC3}, {4, 5, CV_32SC2}, {9, 2, CV_32FC4},
                            {2, 9, CV_64FC3}, {4, 4, CV_8UC(6)}};
    for (const Shape& shape : shapes) {
        const cv::Mat whole = random_image(shape.rows + 3, shape.cols + 4, shape.type, 0, 100, 11);
        const cv::Mat view = whole(cv::Rect(2, 1, shape.cols, shape.rows));
        const cv::Mat before = whole.clone();
        const cv::Mat result = restore_image_frequency_domain(view, 0.33, 0.5, 0.04);
        EXPECT_EQ(result.type(), shape.type);
        EXPECT_EQ(result.size(), view.size());
        EXPECT_EQ(cv::norm(whole, before, cv::NORM_INF), 0);
        EXPECT_EQ(cv::norm(result, restore_image_frequency_domain(view.clone(), 0.33, 0.5, 0.04),
                           cv::NORM_INF),
                  0);
    }
}

TEST(Restore, RejectsHalfPrecisionSamples) {
    const cv::Mat image(4, 4, CV_16FC3, cv::Scalar::all(0));
    EXPECT_THROW(restore_image_frequency_domain(image, 0.33, 0.5, 0.04), cv::Exception);
}

// Restorations of images of sizes nobody planned before run at once on two threads, planning
// concurrently, and must give exactly what they give one after the other.
TEST(Restore, TwoThreadsAtOnceGiveTheSequentialResults) {
    const cv::Mat first = random_image(123, 457, CV_8UC3, 0, 256, 21);
    const cv::Mat second = random_image(311, 97, CV_16UC4, 0, 65536, 22);
    for (int round = 0; round < 3; ++round) {
        cv::Mat first_result, second_result;
        std::thread other(
            [&] { second_result = restore_image_frequency_domain(second, 0.3, 0.4, 0.02); });
        first_result = restore_image_frequency_domain(first, 0.4, 0.6, 0.05);
        other.join();
        EXPECT_EQ(cv::norm(first_result, restore_image_frequency_domain(first, 0.4, 0.6, 0.05),
                           cv::NORM_INF),
                  0);
        EXPECT_EQ(cv::norm(second_result, restore_image_frequency_domain(second, 0.3, 0.4, 0.02),
                           cv::NORM_INF),
                  0);
    }
}

// A size measured on one thread while another restores it with quick plans, and a third
// restores another size: each result is the restoration's own, whichever plans it got.
TEST(Restore, MeasuringOnOneThreadWhileOthersRestoreGivesEachItsOwnResult) {
    const cv::Mat awkward = random_image(43, 86, CV_8UC3, 0, 256, 41);
    const cv::Mat other = random_image(30, 20, CV_16UC3, 0, 65536, 42);
    cv::Mat measured, quick, smooth;
    {
        std::jthread measuring([&] {
            RestorationWorkspace workspace(FftPlanning::measured);
            measured = workspace.restore(awkward, 0.33, 0.5, 0.04);
        });
        std::jthread restoring(
            [&] { quick = restore_image_frequency_domain(awkward, 0.33, 0.5, 0.04); });
        smooth = restore_image_frequency_domain(other, 0.3, 0.4, 0.02);
    }
    expect_matches_direct_restoration(awkward, measured, 0.33, 0.5, 0.04);
    expect_matches_direct_restoration(awkward, quick, 0.33, 0.5, 0.04);
    expect_matches_direct_restoration(other, smooth, 0.3, 0.4, 0.02);
}

// One workspace carried through photos that keep or change its size, settings, depth and channel
// count, as a batch worker's does: whatever it kept from the photo before, and whichever way its
// plans were chosen, each result is the restoration's own.
class RestorationWorkspaceSteps : public testing::TestWithParam<FftPlanning> {};

}  // namespace

void PrintTo(FftPlanning planning, std::ostream* os) {
    *os << (planning == FftPlanning::quick ? "quick" : "measured");
}

namespace {

TEST_P(RestorationWorkspaceSteps, EachPhotoInTurnIsRestoredAsIfAlone) {
    struct Step {
        cv::Mat image;
        double p, q, K;
        bool clear_first;
    };
    const cv::Mat a = random_image(8, 6, CV_8UC3, 0, 256, 31);
    const cv::Mat b = random_image(8, 6, CV_8UC3, 0, 256, 32);
    const cv::Mat transposed = random_image(6, 8, CV_8UC3, 0, 256, 33);
    const cv::Mat deep = random_image(8, 6, CV_16UC4, 0, 65536, 34);
    // Lengths of many factors, for which timing finds other plans than the estimate's, and
    // columns in whole bands and a partial one.
    const cv::Mat composite = random_image(36, 54, CV_8UC3, 0, 256, 35);
    // Lengths with a large prime factor, by a chirp.
    const cv::Mat awkward = random_image(47, 94, CV_8UC3, 0, 256, 36);
    const std::vector<Step> steps = {
        {a, 0.33, 0.5, 0.04, false},
        {b, 0.33, 0.5, 0.04, false},           // same size and settings: all reused
        {b, 0.33, 0.5, 0.07, false},           // another K
        {b, 0.24, 0.5, 0.07, false},           // another p
        {b, 0.24, 0.9, 0.07, false},           // another q
        {transposed, 0.24, 0.9, 0.07, false},  // the same pixel count, turned
        {deep, 0.24, 0.9, 0.07, false},        // other samples, the size of before the turn
        {composite, 0.34, 0.6, 0.04, false},
        {awkward, 0.34, 0.6, 0.04, false},
        {a, 0.33, 0.5, 0.04, true},
    };
    RestorationWorkspace workspace(GetParam());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        const Step& step = steps[i];
        if (step.clear_first) {
            workspace.clear();
        }
        const cv::Mat result = workspace.restore(step.image, step.p, step.q, step.K);
        ASSERT_EQ(result.type(), step.image.type());
        ASSERT_EQ(result.size(), step.image.size());
        expect_matches_direct_restoration(step.image, result, step.p, step.q, step.K);
    }
}

INSTANTIATE_TEST_SUITE_P(Planning, RestorationWorkspaceSteps,
                         testing::Values(FftPlanning::quick, FftPlanning::measured),
                         [](const testing::TestParamInfo<FftPlanning>& info) {
                             return info.param == FftPlanning::quick ? "Quick" : "Measured";
                         });

}  // namespace
}  // namespace nivelux
