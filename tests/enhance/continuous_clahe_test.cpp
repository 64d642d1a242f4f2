#include "enhance/continuous_clahe.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

namespace nivelux {
namespace {

// Whole levels map as OpenCV's 8-bit CLAHE maps them. OpenCV rounds its tables and its result to
// whole levels, half a level each, so the two differ by at most one level. The sizes cover a grid
// that divides the picture, one that divides neither side and one that divides only the rows,
// where OpenCV pads a whole extra tile's worth of columns.
TEST(ContinuousClahe, MapsWholeLevelsAsOpenCvDoesAtEightBits) {
    struct Case {
        cv::Size size;
        cv::Size grid;
    };
    const Case cases[] = {{{320, 240}, {8, 8}},
                          {{53, 37}, {8, 8}},
                          {{101, 64}, {8, 8}},
                          {{64, 48}, {2, 2}},
                          {{90, 70}, {3, 5}}};
    for (const Case& c : cases) {
        cv::Mat grey(c.size, CV_8UC1);
        cv::RNG(11).fill(grey, cv::RNG::NORMAL, 120, 30);
        cv::GaussianBlur(grey, grey, cv::Size(0, 0), 3);
        grey(cv::Rect(0, 0, grey.cols / 3, grey.rows / 2)) += 60;  // a brighter region
        cv::Mat levels;
        grey.convertTo(levels, CV_32F);
        for (double clip : {0.0, 0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 40.0}) {
            SCOPED_TRACE(testing::Message() << c.size << " in " << c.grid << ", clip " << clip);
            cv::Mat expected;
            cv::createCLAHE(clip, c.grid)->apply(grey, expected);
            expected.convertTo(expected, CV_32F);
            const cv::Mat result = continuous_clahe(levels, clip, c.grid);
            ASSERT_EQ(result.type(), CV_32FC1);
            ASSERT_EQ(result.size(), c.size);
            EXPECT_LE(cv::norm(result, expected, cv::NORM_INF), 1.0);
            EXPECT_GT(cv::norm(result, levels, cv::NORM_INF), 5.0);  // it did equalise
        }
    }
}

// A level between two whole ones counts towards the nearer one and maps between their two
// values: on a flat picture of 100.4, every tile's table jumps at 100, so 100.4 comes out at 40 %
// of the way from the value of 100 to that of 101, both of which a picture of whole levels gives.
TEST(ContinuousClahe, MapsFractionsBetweenTheirWholeLevels) {
    for (double clip : {0.0, 1.0, 3.0}) {
        const cv::Mat flat(48, 64, CV_32FC1, cv::Scalar(100.4));
        const cv::Mat result = continuous_clahe(flat, clip, cv::Size(4, 4));
        // The table of a flat tile at 100, sum * 255 / area: clipped counts spread evenly over
        // the 256 levels (OpenCV's remainder going to the first ones, none here past level 100
        // with a step of at least 2), plus the clipped count at 100 itself.
        const int area = 12 * 16;
        const int limit = clip > 0 ? std::max(static_cast<int>(clip * area / 256), 1) : area;
        const int spread = (area - limit) / 256;
        const int remainder = (area - limit) % 256;
        const int step = remainder > 0 ? std::max(256 / remainder, 1) : 256;
        const auto spread_up_to = [&](int level) {
            const int extra = remainder > 0 ? std::min(remainder, level / step + 1) : 0;
            return spread * (level + 1) + extra;
        };
        const double at_100 = (spread_up_to(100) + limit) * 255.0 / area;
        const double at_101 = (spread_up_to(101) + limit) * 255.0 / area;
        const double expected = at_100 + 0.4 * (at_101 - at_100);
        EXPECT_NEAR(result.at<float>(20, 30), expected, 1e-3) << "clip " << clip;
        const cv::Mat off = cv::abs(result - static_cast<float>(expected));
        EXPECT_LE(cv::norm(off, cv::NORM_INF), 1e-3) << "clip " << clip;
    }
}

}  // namespace
}  // namespace nivelux
