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

}  // namespace
}  // namespace nivelux
