#include "enhance/restoration_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace nivelux {
namespace {

// Frequency of array index k along an axis of n samples, once the zero frequency sits at 0.
int frequency(int k, int n) {
    return k < n - n / 2 ? k : k - n;
}

double direct_filter(int u, int v, double p, double q, double K) {
    const double a = std::sqrt(std::pow((1 - q) / q, 2) * std::tgamma(1 / p) / std::tgamma(3 / p));
    const double h = std::exp(-(std::pow(double(u * u + v * v), p) * std::pow(a / 2, p) / 2));
    return h / (h * h + K / 10);
}

struct FilterCase {
    int rows;
    int cols;
};

class RestorationFilterTest : public testing::TestWithParam<FilterCase> {};

// Every entry of the half spectrum, looked up the way the restoration looks it up, must be the
// filter at that entry's own frequencies: this is where mirrored rows, the Nyquist bin of even
// sizes and the copy across the diagonal would go wrong.
TEST_P(RestorationFilterTest, MatchesTheFormulaAtEveryHalfSpectrumEntry) {
    const auto [rows, cols] = GetParam();
    const double p = 0.31, q = 0.27, K = 0.03;
    const cv::Mat table = restoration_filter(rows, cols, p, q, K);
    ASSERT_EQ(table.type(), CV_64F);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols / 2 + 1; ++c) {
            const double expected = direct_filter(frequency(c, cols), frequency(r, rows), p, q, K);
            ASSERT_DOUBLE_EQ(table.at<double>(std::min(r, rows - r), c), expected)
                << "row " << r << " column " << c << " of " << rows << " x " << cols;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, RestorationFilterTest,
                         testing::Values(FilterCase{1, 1}, FilterCase{1, 8}, FilterCase{7, 1},
                                         FilterCase{6, 6}, FilterCase{7, 7}, FilterCase{5, 12},
                                         FilterCase{12, 5}, FilterCase{20, 33},
                                         FilterCase{41, 16}));

// W at single frequencies, against values worked out apart from this code: mpmath at 50 digits,
// evaluating A = sqrt(((1 - q) / q)^2 * gamma(1 / p) / gamma(3 / p)), H = exp(-(u^2 + v^2)^p *
// (A / 2)^p / 2) and W = H / (H^2 + K / 10) at the exact binary values of the doubles p, q and K.
// At the zero frequency H = 1, so there W = 1 / (1 + K / 10): 1 / 1.001 and 1 / 1.01 by hand.
TEST(RestorationFilter, MatchesHighPrecisionValues) {
    struct Case {
        double p;
        double q;
        double K;
        int u;
        int v;
        double expected;
    };
    const Case cases[] = {
        {0.24, 0.02, 0.01, 0, 0, 0.99900099900099900098},
        {0.44, 0.94, 0.10, 0, 0, 0.99009900990099009847},
        {0.24, 0.02, 0.04, 3, 0, 1.2695923688755673446},
        {0.24, 0.94, 0.07, 0, -5, 1.0572797802457277814},
        {0.44, 0.02, 0.10, -7, 4, 3.1294855869338931836},
        {0.44, 0.94, 0.01, 12, -20, 1.577611219516145778},
        {0.34, 0.60, 0.04, -22, -32, 2.207145185544299252},    // both axes' most negative
        {0.44, 0.02, 0.07, 22, 31, 2.9096964069221380068e-4},  // H far down its tail
        {0.24, 0.50, 0.01, 1, -1, 1.068245326730677325},
        {0.24, 0.02, 0.10, -22, 17, 1.9603256710740653365},
    };
    // 64 rows hold v from -32 to 31, 45 columns u from -22 to 22.
    const int rows = 64, cols = 45;
    for (const Case& c : cases) {
        const cv::Mat table = restoration_filter(rows, cols, c.p, c.q, c.K);
        // The array index of each frequency, then the table entry that index uses.
        const int r = c.v < 0 ? c.v + rows : c.v;
        const int k = c.u < 0 ? c.u + cols : c.u;
        ASSERT_EQ(frequency(r, rows), c.v);
        ASSERT_EQ(frequency(k, cols), c.u);
        const double w = table.at<double>(std::min(r, rows - r), std::min(k, cols - k));
        EXPECT_NEAR(w, c.expected, 1e-12 * c.expected)
            << "p " << c.p << " q " << c.q << " K " << c.K << " at u " << c.u << ", v " << c.v;
    }
}

}  // namespace
}  // namespace nivelux
